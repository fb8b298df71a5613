// The host's service hooks (service_hooks.h): --help and --version, SIGTERM and SIGINT ending
// the binder thread pool, waiting for the service manager, and naming the socket folder when
// none answers. They use our binder runtime's host-only API (qelvo/binder_host.h), so only the
// host build has them.
#include "service/service_hooks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "qelvo/binder_host.h"
#include "qelvo/service_manager_client.h"

namespace qelvo::service {
namespace {

constexpr const char* kHelp =
    "Usage: qelvo-sensors-service\n"
    "The sensors HAL process: serves android.hardware.sensors.ISensors/default, registered\n"
    "with the service manager of QELVO_BINDER_DIR, until SIGTERM or SIGINT. It takes no options.\n"
    "\n"
    "Start-up is logged on standard error as 'qelvo-sensors: <step>', and to\n"
    "/data/local/tmp/qelvo-sensors.log when that folder exists. Start qelvo-servicemanager\n"
    "first, or at most 10 s later: without one the service waits that long, saying so once.\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version    the version\n"
    "\n"
    "Exit status: 1 when the registration is refused; 0 once SIGTERM or SIGINT ended it.\n";

}  // namespace

// A lone --help, -h or --version is answered; any other command line is ignored, as it always
// was, and the service starts.
bool answer_info_options(int argc, char** argv) {
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kHelp, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::puts("qelvo-sensors-service " QELVO_VERSION);
        return true;
    }
    return false;
}

// Every thread started later inherits SIGTERM and SIGINT blocked, and one thread waits for them
// to end the pool, so the process ends through main's own clean-up.
void prepare_process_end() {
    if (!qelvo::end_thread_pool_on_termination_signals()) {
        std::fprintf(stderr, "qelvo-sensors-service: cannot watch for SIGTERM and SIGINT\n");
    }
}

// Asks the manager for its list (a full round trip, so a socket left by a dead manager does not
// count), with a growing pause of 10 ms to 250 ms between tries.
void wait_for_service_manager() {
    if (qelvo::list_services()) return;
    std::fprintf(stderr,
                 "qelvo-sensors-service: waiting up to %d s for a service manager at %s/%s\n",
                 kServiceManagerWaitSeconds, qelvo::binder_dir().c_str(),
                 qelvo::kServiceManagerSocket);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kServiceManagerWaitSeconds);
    auto pause = std::chrono::milliseconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        if (qelvo::list_services()) return;
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
}

// A refusal because nobody answers names the folder tried.
void explain_registration_failure() {
    if (!qelvo::list_services()) {
        std::fprintf(stderr, "qelvo-sensors-service: no service manager answers at %s/%s\n",
                     qelvo::binder_dir().c_str(), qelvo::kServiceManagerSocket);
    }
}

}  // namespace qelvo::service
