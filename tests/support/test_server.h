// The body of a test's server program: registers one binder under a name and serves it. Its
// parent waits for the "registered" line on standard output before it calls.
#pragma once

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cstdio>

namespace qelvo::testing {

// Registers `binder` as `name`, prints "registered" (or "refused <exception>" and returns 1),
// then serves on a pool of up to 4 threads until the process is killed, or until the pool is
// ended (qelvo::end_thread_pool): then prints "pool returned" and returns 0.
inline int register_and_serve(AIBinder* binder, const char* name) {
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    const binder_exception_t e = AServiceManager_addService(binder, name);
    if (e != EX_NONE) {
        std::printf("refused %d\n", e);
        return 1;
    }
    std::printf("registered\n");
    std::fflush(stdout);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    std::printf("pool returned\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace qelvo::testing
