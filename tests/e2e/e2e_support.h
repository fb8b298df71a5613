// The real programs for multi-process tests: a private binder folder, the service manager,
// the sensors service and the framework's side in this process (a proxy, an event queue).
#pragma once

#include <stdlib.h>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "android/hardware/sensors/BnSensorsCallback.h"
#include "android/hardware/sensors/ISensors.h"
#include "tests/support/child_process.h"
#include "tests/support/manager_environment.h"
#include "tests/support/null_callback.h"
#include "tests/support/read_events.h"
#include "tests/support/temp_dir.h"
#include "transport/event_queue_reader.h"

#ifndef QELVO_SERVICEMANAGER_BIN
#error "the test target defines the paths of the programs it runs"
#endif

namespace qelvo::testing {

using ::aidl::android::hardware::sensors::Event;
using ::aidl::android::hardware::sensors::ISensors;
using namespace std::chrono_literals;

inline constexpr const char* kServiceManagerBin = QELVO_SERVICEMANAGER_BIN;
inline constexpr const char* kSensorsServiceBin = QELVO_SENSORS_SERVICE_BIN;
inline constexpr const char* kSensorctlBin = QELVO_SENSORCTL_BIN;
inline constexpr const char* kVintfDir = QELVO_VINTF_DIR;
inline constexpr const char* kInstance = "android.hardware.sensors.ISensors/default";

inline bool is_line(const std::string& line, const std::string& expected) {
    return line == expected;
}

// The service manager serving `binder_dir`, optionally with the shipped VINTF fragment; ready
// once its socket accepts.
inline std::unique_ptr<ChildProcess> start_service_manager(const std::string& binder_dir,
                                                           bool with_vintf) {
    return testing::start_service_manager(kServiceManagerBin, binder_dir,
                                               with_vintf ? kVintfDir : "");
}

// The sensors service in `binder_dir`, reading the property file `properties` when one is
// named; registered once its log says it joins the pool (within 20 s).
inline std::unique_ptr<ChildProcess> start_sensors_service(const std::string& binder_dir,
                                                           bool* registered,
                                                           const std::string& properties = {}) {
    std::map<std::string, std::string> env{{"QELVO_BINDER_DIR", binder_dir}};
    if (!properties.empty()) env["QELVO_PROPERTIES"] = properties;
    auto service =
        std::make_unique<ChildProcess>(std::vector<std::string>{kSensorsServiceBin}, env);
    *registered = service
                      ->wait_for_err_line(
                          [](const std::string& l) {
                              return l == "qelvo-sensors: joining binder thread pool";
                          },
                          20s)
                      .has_value();
    return service;
}

// Ends a sensors service still running with SIGTERM, as its stack does: it must exit 0 within
// a generous deadline. A LeakSanitizer report (asan preset), a crash or a hang fails the test,
// with the service's standard error (where the report goes) in the message. A service the test
// killed (signal(SIGKILL)) is left alone; one that ended by itself fails the test.
inline void expect_clean_exit(ChildProcess& service) {
    if (!service.started() || service.sigkill_sent()) return;
    if (service.exited()) {
        ADD_FAILURE() << "the sensors service ended before the test did, by " << service.ending()
                      << "; its standard error:\n"
                      << service.err();
        return;
    }
    const std::optional<int> status = service.terminate(60s);
    EXPECT_EQ(status, std::optional<int>(0))
        << "the sensors service, sent SIGTERM, ended by " << service.ending()
        << "; its standard error:\n"
        << service.err();
}

// The framework's callback; never called by the service.


// The program-wide binder folder (this process's QELVO_BINDER_DIR) and its service manager,
// started with the shipped VINTF fragment before the first test (e2e_environment.cpp).
const std::string& e2e_binder_dir();
// Kills the service manager (SIGKILL, reaped) and starts a new one in the same folder.
void kill_service_manager();
void restart_service_manager();
pid_t service_manager_pid();

// One fresh sensors service per test in the program-wide folder, and this process in the
// framework's role: a proxy, a callback, event queues.
class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_service()); }
    void TearDown() override {
        hal_.reset();
        if (service_) expect_clean_exit(*service_);
        service_.reset();
    }

    void start_service() {
        bool registered = false;
        service_ = start_sensors_service(e2e_binder_dir(), &registered);
        ASSERT_TRUE(registered) << "service log so far:\n" << service_->err();
        ::ndk::SpAIBinder binder(AServiceManager_checkService(kInstance));
        hal_ = ISensors::fromBinder(binder);
        ASSERT_NE(hal_, nullptr);
    }

    // A new event queue handed to the service with initialize.
    std::optional<EventQueueReader> initialize(size_t capacity = 512) {
        auto reader = EventQueueReader::create(capacity);
        if (!reader) return std::nullopt;
        const auto status =
            hal_->initialize(reader->descriptor(), ISensors::WakeLockQueueDescriptor{}, callback_);
        if (!status.isOk()) return std::nullopt;
        return reader;
    }

    // qelvo-sensorctl with `args`, in the program-wide folder.
    static std::unique_ptr<ChildProcess> sensorctl(std::vector<std::string> args) {
        args.insert(args.begin(), kSensorctlBin);
        return std::make_unique<ChildProcess>(
            args, std::map<std::string, std::string>{{"QELVO_BINDER_DIR", e2e_binder_dir()}});
    }

    std::unique_ptr<ChildProcess> service_;
    std::shared_ptr<ISensors> hal_;
    std::shared_ptr<NullCallback> callback_ = ::ndk::SharedRefBase::make<NullCallback>();
};

}  // namespace qelvo::testing
