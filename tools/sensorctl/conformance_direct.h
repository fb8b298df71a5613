// The conformance checks of direct channels, as pure functions over what a reader of the
// channel's ring measured (DirectRingReader). Each rate level has a nominal rate (NORMAL 50 Hz,
// FAST 200 Hz, VERY_FAST 800 Hz); the platform accepts a delivered rate from 55 % to 220 % of
// it, and the figure beside the verdict says how far from nominal it was (we aim for 1 %).
// A torn or missed record fails. Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/sensorctl/conformance_profile.h"
#include "tools/sensorctl/direct_ring_reader.h"

namespace qelvo::sensorctl {

// The nominal rate of rate level `level` (1 NORMAL, 2 FAST, 3 VERY_FAST), or nullopt.
std::optional<double> direct_nominal_hz(int32_t level);

// The fastest level a sensor's flags offer (0: none).
int32_t direct_max_level(int32_t flags);

// One sensor's records at `level`.
ProfileVerdict judge_direct_level(const DirectFigures& figures, int32_t level);

}  // namespace qelvo::sensorctl
