// The real programs under fault: a program-wide binder folder whose service manager a test may
// kill and restart, one sensors service per test, and what a test reads of another process
// (/proc/PID/fd) to see that a fault left nothing behind.
#pragma once

#include <android/binder_manager.h>
#include <dirent.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../e2e/e2e_support.h"

namespace qelvo::testing {

// The program-wide binder folder (this process's QELVO_BINDER_DIR) and its service manager.
const std::string& binder_dir();
// Kills the service manager (SIGKILL, reaped) and starts a new one in the same folder.
void kill_service_manager();
void restart_service_manager();
pid_t service_manager_pid();

// Open descriptors of `pid`, or -1 when /proc cannot be read.
inline int fd_count(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    return n - 1;  // the directory stream's own descriptor, when pid is this process
}

// Polls `done` until it holds or `timeout` passes; its last answer.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(5ms);  // polls a deadline
    }
}

// One fresh sensors service per test, and this process in the framework's role.
class ServiceUnderFault : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_service()); }
    void TearDown() override {
        hal_.reset();
        service_.reset();
    }

    void start_service() {
        bool registered = false;
        service_ = start_sensors_service(binder_dir(), &registered);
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

    void enable_all() {
        for (int32_t h = 1; h <= 8; ++h) ASSERT_TRUE(hal_->activate(h, true).isOk());
    }

    std::unique_ptr<SpawnedProcess> service_;
    std::shared_ptr<ISensors> hal_;
    std::shared_ptr<NullCallback> callback_ = ::ndk::SharedRefBase::make<NullCallback>();
};

}  // namespace qelvo::testing
