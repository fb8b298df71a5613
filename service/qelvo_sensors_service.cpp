// qelvo-sensors-service: the sensors HAL process.
//
// Makes the one QelvoSensors object, registers its binder as
// "android.hardware.sensors.ISensors/default" and serves it from the binder thread pool until
// SIGTERM or SIGINT: the pool then returns, the objects are destroyed (the pump stops, the queue
// is released), the socket files are removed and the process exits 0. Each start-up step is
// logged; once serving, only the pool's return is. Exit status 1 when the registration is
// refused.
// It takes no options (the host build answers a lone --help or --version), any other argument
// is ignored. What differs between the host and the device build is behind service_hooks.h;
// this file uses only the platform's published names.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "android/hardware/sensors/ISensors.h"
#include "hal/qelvo_control.h"
#include "hal/qelvo_sensors.h"
#include "service/service_hooks.h"
#include "transport/monotonic_clock.h"

namespace {

constexpr const char* kLogPath = "/data/local/tmp/qelvo-sensors.log";
constexpr const char* kControlInstance = "vendor.qelvo.sensors.IQelvoControl/default";

// One line to the log file (monotonic nanoseconds, a space, the message) and one to standard
// error ("qelvo-sensors: <message>"). The file is opened for each call, in append mode, and a
// file that cannot be opened is skipped silently; write errors are ignored. Main thread only.
void log_line(const std::string& message) {
    const int fd = ::open(kLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
        // One write per line: with O_APPEND it lands whole at the end of the file.
        const std::string line = std::to_string(qelvo::monotonic_now_ns()) + " " + message + "\n";
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
    std::fprintf(stderr, "qelvo-sensors: %s\n", message.c_str());
}

const char* true_false(bool value) { return value ? "true" : "false"; }

}  // namespace

int main(int argc, char** argv) {
    if (qelvo::service::answer_info_options(argc, argv)) return 0;
    // Before any thread starts (on the host: SIGTERM and SIGINT end the pool, so the process
    // ends through the code below).
    qelvo::service::prepare_process_end();
    log_line("starting qelvo sensors hal");
    ABinderProcess_setThreadPoolMaxThreadCount(4);

    std::shared_ptr<qelvo::QelvoSensors> sensors =
        ndk::SharedRefBase::make<qelvo::QelvoSensors>(qelvo::read_device_start());
    std::string instance =
        std::string(aidl::android::hardware::sensors::ISensors::descriptor) + "/default";
    ndk::SpAIBinder binder = sensors->asBinder();
    log_line("binder created");
    qelvo::service::wait_for_service_manager();

    log_line(std::string("isDeclared=") + true_false(AServiceManager_isDeclared(instance.c_str())));
    log_line(std::string("declared power=") +
             true_false(AServiceManager_isDeclared("android.hardware.power.IPower/default")));
    log_line(std::string("declared health=") +
             true_false(AServiceManager_isDeclared("android.hardware.health.IHealth/default")));
    log_line(std::string("declared cas=") + true_false(AServiceManager_isDeclared(
                                                "android.hardware.cas.IMediaCasService/default")));

    // The instance is asked again here and only this answer decides the mark: the manager refuses a
    // marked binder under an instance that no manifest declares.
    if (AServiceManager_isDeclared(instance.c_str())) {
        AIBinder_markVintfStability(binder.get());
        log_line("marked vintf stability");
    } else {
        log_line("skipping vintf stability mark for undeclared synthetic service");
    }

    const int32_t status = AServiceManager_addService(binder.get(), instance.c_str());
    // What the build can tell about a refusal goes to standard error only, before the
    // addService line, which stays the log's last.
    if (status != 0) qelvo::service::explain_registration_failure();
    log_line("addService " + instance + " status=" + std::to_string(status));
    if (status != 0) {
        binder = ndk::SpAIBinder();
        instance.clear();
        sensors.reset();
        return 1;
    }

    // The control interface, silently: no log line, and a refusal leaves the sensors serving.
    std::shared_ptr<qelvo::QelvoControl> control;
    ndk::SpAIBinder control_binder;
    try {
        control = ndk::SharedRefBase::make<qelvo::QelvoControl>(sensors);
        control_binder = control->asBinder();
        (void)AServiceManager_addService(control_binder.get(), kControlInstance);
    } catch (const std::exception&) {
        control_binder = ndk::SpAIBinder();
        control.reset();
    }

    ABinderProcess_startThreadPool();
    log_line("joining binder thread pool");
    ABinderProcess_joinThreadPool();

    log_line("binder thread pool returned");
    control_binder = ndk::SpAIBinder();
    control.reset();
    binder = ndk::SpAIBinder();
    instance.clear();
    sensors.reset();
    return 0;
}
