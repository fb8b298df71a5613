// Test helper: registers an echo binder under the given name and serves it.
//   binder_test_server NAME [--vintf-mark | --end-on-signal]
// Prints "registered" or "refused <exception>" on stdout, then serves (or exits 1). With
// --end-on-signal, SIGTERM and SIGINT end the thread pool: it prints "pool returned" and exits 0.
#include <cstdio>
#include <cstring>

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>

#include "echo_service.h"
#include "qelvo/binder_host.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const bool end_on_signal = argc > 2 && std::strcmp(argv[2], "--end-on-signal") == 0;
    if (end_on_signal && !qelvo::end_thread_pool_on_termination_signals()) return 3;
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ndk::SpAIBinder echo = qelvo::binder_test::new_echo();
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
    echo = ndk::SpAIBinder();
    std::printf("pool returned\n");
    return 0;
}
