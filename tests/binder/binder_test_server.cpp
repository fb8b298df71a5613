// Test helper: registers an echo binder under the given name and serves it.
//   binder_test_server NAME [--vintf-mark | --end-on-signal]
// Prints "registered" or "refused <exception>" on stdout, then serves (or exits 1). With
// --end-on-signal, SIGTERM and SIGINT end the thread pool: it prints "pool returned" and exits 0.
#include <cstring>

#include <android/binder_stability.h>

#include "echo_service.h"
#include "qelvo/binder_host.h"
#include "tests/support/test_server.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const bool end_on_signal = argc > 2 && std::strcmp(argv[2], "--end-on-signal") == 0;
    if (end_on_signal && !qelvo::end_thread_pool_on_termination_signals()) return 3;
    ndk::SpAIBinder echo = qelvo::testing::new_echo();
    if (argc > 2 && std::strcmp(argv[2], "--vintf-mark") == 0) {
        AIBinder_markVintfStability(echo.get());
    }
    return qelvo::testing::register_and_serve(echo.get(), argv[1]);
}
