// The timebase of every event timestamp: the monotonic clock, in nanoseconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace qelvo {

// CLOCK_MONOTONIC (std::chrono::steady_clock on Linux) as signed 64-bit nanoseconds.
inline int64_t monotonic_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace qelvo
