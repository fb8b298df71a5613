// What a scenario's faults do to one sensor at time t: pure functions of (faults, seed, handle,
// t), so the service's pump and qelvo-sim compute the same samples bit for bit. None allocates,
// locks or keeps state; any thread. Each query looks at every fault (at most kMaxFaults).
//
// A sample of sensor H at t, in this order:
//   1. disconnected(H, t) or dropped(H, t): there is no sample.
//   2. the reading is taken at hold_instant(H, t) (t itself unless a stuck fault holds the
//      reading of its window's start), then apply_faults(H, hold_instant(H, t)) changes it;
//   3. it is stamped t + timestamp_offset_ns(H, t).
// A stuck sensor thus repeats exactly what it reported at its window's start.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/scenario/fault.h"

namespace qelvo::scenario {

// A sensor's range: values lie in [lo, hi] (lo is -max_range, or 0 for a sensor that reads no
// negative values).
struct FaultRange {
    double lo = 0.0;
    double hi = 0.0;
};

// Bit i set: faults[i] is active at t (for every sensor, or for `handle` only).
uint64_t active_faults(std::span<const Fault> faults, double t);
uint64_t active_faults(std::span<const Fault> faults, int32_t handle, double t);

bool dropped(std::span<const Fault> faults, int32_t handle, double t);
bool disconnected(std::span<const Fault> faults, int32_t handle, double t);

// A dynamic sensor's connection as the scenario sets it at t: false while a disconnect window
// is active, else true while a connect window is active, else nullopt (the scenario leaves it to
// whoever else sets it: the service's control interface). A connect fault changes no sample.
std::optional<bool> scenario_connection(std::span<const Fault> faults, int32_t handle, double t);
// The earliest start or end of `handle`'s connect or disconnect windows after t (nullopt: none),
// where scenario_connection may next change.
std::optional<double> next_connection_edge(std::span<const Fault> faults, int32_t handle,
                                           double t);

// The instant whose reading the sensor reports at t: the start of the earliest active stuck
// window, else t.
double hold_instant(std::span<const Fault> faults, int32_t handle, double t);

// Nanoseconds added to the sensor's timestamps at t: the sum of the jumps of every
// timestamp_jump whose window started at or before t (a step forward stays after its window;
// going back would be a backward jump). Each jump is rounded to whole nanoseconds.
int64_t timestamp_offset_ns(std::span<const Fault> faults, int32_t handle, double t);

// Changes `values` (the sensor's measured values: 1 to 3 axes) by the faults active at t, in
// document order: bias_step adds its bias (axis i takes bias[i]); spike adds an outlier;
// binary_proximity sets values[0] to 0 (near) in the even half-periods since the window's start
// and to hi (far) in the odd ones; saturate clips to [lo, hi] scaled by level, or pins every value
// at that limit keeping its sign. Done in double, stored as float.
//
// Spikes: the sample at t is an outlier with probability 1 - exp(-rate_hz * period_s), the chance
// that a Poisson process of that rate arrives in the sampling period ending at t (no spikes when
// period_s is not a positive number); each axis then takes +magnitude or -magnitude. The draws are
// counter-based (noise.h): fault i of sensor H under `seed` keys its stream by
// mix64((seed << 32 | H) ^ 0x5350494b45000000 ^ i), the counter is the bit pattern of t; draw 0
// decides the outlier, draw 1 + axis its sign. No other sensor's values, and no noise stream,
// depend on them.
void apply_faults(std::span<const Fault> faults, uint32_t seed, int32_t handle, FaultRange range,
                  double period_s, double t, std::span<float> values);

}  // namespace qelvo::scenario
