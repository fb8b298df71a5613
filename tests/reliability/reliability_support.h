// The real programs under fault: the program-wide binder folder whose service manager a test may
// kill and restart (e2e_environment.cpp), one sensors service per test, and what a test reads of
// another process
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
#include "tests/support/open_fds.h"

namespace qelvo::testing {

// Open descriptors of `pid`, or -1 when /proc cannot be read.
inline int fd_count(pid_t pid) { return testing::open_fd_count(pid); }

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
class ServiceUnderFault : public ServiceTest {
  protected:
    void enable_all() {
        for (int32_t h = 1; h <= 8; ++h) ASSERT_TRUE(hal_->activate(h, true).isOk());
    }
};

}  // namespace qelvo::testing
