// The two clocks QelvoSensors reads: the monotonic clock (default mode) and the boot-time clock
// (platform mode). Plain function pointers, fixed at construction; the default pair is the real
// clocks. A test gives its own to tell the two apart (on a host that never suspends they read the
// same) or to fix the instant a pump cycle samples. Each must be callable from any thread.
#pragma once

#include <cstdint>

#include "hal/boottime_clock.h"
#include "transport/monotonic_clock.h"

namespace qelvo {

struct HalClocks {
    int64_t (*monotonic_ns)() = monotonic_now_ns;
    int64_t (*boottime_ns)() = boottime_now_ns;
};

}  // namespace qelvo
