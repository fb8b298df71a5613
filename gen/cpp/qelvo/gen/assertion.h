// Stops the process on a broken invariant, whatever the build type (NDEBUG does not turn it
// off): these checks guard states that a caller's bug or memory corruption alone can reach.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qelvo::gen {

[[noreturn]] inline void assertion_failed(const char* text) {
    std::fprintf(stderr, "assertion \"%s\" failed\n", text);
    std::abort();
}

}  // namespace qelvo::gen
