// The platform mode's timebase: the boot-time clock, which keeps counting across suspend.
#pragma once

#include <time.h>

#include <cstdint>

namespace qelvo {

// CLOCK_BOOTTIME as signed 64-bit nanoseconds.
inline int64_t boottime_now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace qelvo
