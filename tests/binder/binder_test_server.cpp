// Test helper: registers an echo binder under the given name and serves it.
//   binder_test_server NAME [--vintf-mark]
// Prints "registered" or "refused <exception>" on stdout, then serves (or exits 1).
#include <cstring>

#include <android/binder_stability.h>

#include "echo_service.h"
#include "tests/support/test_server.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    ndk::SpAIBinder echo = qelvo::testing::new_echo();
    if (argc > 2 && std::strcmp(argv[2], "--vintf-mark") == 0) {
        AIBinder_markVintfStability(echo.get());
    }
    return qelvo::testing::register_and_serve(echo.get(), argv[1]);
}
