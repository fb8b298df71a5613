// qelvo-servicemanager: the service manager at the well-known socket of QELVO_BINDER_DIR.
//
// One manager per folder: the folder itself is locked (flock) for the manager's life, and a
// live socket answers a probe, so a second manager refuses instead of taking the socket over.
// A socket left by a dead manager has neither and is replaced.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <android/binder_process.h>

#include "qelvo/binder_host.h"
#include "qelvo/cli.h"
#include "service_registry.h"
#include "vintf_manifest.h"

namespace {

constexpr const char* kProgram = "qelvo-servicemanager";

// True when something accepts connections at `path`.
bool socket_answers(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Holds the folder's lock for the rest of the process (the descriptor is never closed).
// False when another process holds it.
bool lock_folder(const std::string& dir) {
    ::mkdir(dir.c_str(), 0700);  // the runtime checks owner and mode when it serves
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;  // nothing to lock: serving will report the folder
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return errno != EWOULDBLOCK;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = qelvo::binder_dir();
    const std::string socket = dir + "/" + qelvo::kServiceManagerSocket;

    CLI::App app{"Serves the binder service manager at $QELVO_BINDER_DIR/servicemanager (without "
                 "QELVO_BINDER_DIR: $XDG_RUNTIME_DIR/qelvo-binder, else /tmp/qelvo-binder-UID). "
                 "One manager per folder: a second one refuses with exit status 1, and a socket "
                 "left by a dead manager is replaced. SIGTERM and SIGINT remove the socket.",
                 kProgram};
    qelvo::cli::add_version(app, kProgram);
    std::vector<std::string> vintf;
    app.add_option("--vintf", vintf,
                   "a VINTF manifest XML file, or a folder of *.xml fragments; the instances "
                   "it declares answer isDeclared (repeatable)")
        ->check(CLI::ExistingPath)
        ->type_name("PATH");
    app.footer("Exit status: 0 when stopped normally, 1 when the folder is already served or "
               "cannot be served, 2 for a bad argument.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return qelvo::cli::finish(app, kProgram, e);
    }

    std::set<std::string> declared;
    for (const std::string& path : vintf) {
        std::string error;
        if (!qelvo::sm::load_vintf(path, &declared, &error)) {
            // The message starts with the file it is about, which is `path` or inside it.
            qelvo::cli::print_error(kProgram, "--vintf: " + error);
            return qelvo::cli::kUsageStatus;
        }
    }

    if (!lock_folder(dir) || socket_answers(socket)) {
        qelvo::cli::print_error(kProgram, "already serving " + socket +
                                              " (another qelvo-servicemanager runs there)");
        return 1;
    }
    auto* registry = new qelvo::sm::ServiceRegistry(std::move(declared));  // lives until exit
    if (!qelvo::become_context_manager(registry->binder().get())) {
        qelvo::cli::print_error(kProgram, "cannot serve at " + socket);
        return 1;
    }
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 0;
}
