// Test helper: registers an echo binder under the given name and serves it.
//   binder_test_server NAME [--vintf-mark]
// Prints "registered" or "refused <exception>" on stdout, then serves (or exits 1).
#include <cstdio>
#include <cstring>

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>

#include "echo_service.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ndk::SpAIBinder echo = qelvo::testing::new_echo();
    if (argc > 2 && std::strcmp(argv[2], "--vintf-mark") == 0) {
        AIBinder_markVintfStability(echo.get());
    }
    binder_exception_t e = AServiceManager_addService(echo.get(), argv[1]);
    if (e != EX_NONE) {
        std::printf("refused %d\n", e);
        return 1;
    }
    std::printf("registered\n");
    std::fflush(stdout);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 0;
}
