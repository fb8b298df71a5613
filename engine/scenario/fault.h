// A scheduled fault: one sensor, one window, one kind of misbehaviour real parts show. Plain
// data, read from a scenario's "faults" list (scenario_parse.h); what a fault does to a sensor's
// samples is faults.h's. The format is in docs/scenarios.md, "Faults".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace qelvo::scenario {

// Most faults one scenario schedules (an active set fits a 64-bit mask).
inline constexpr size_t kMaxFaults = 64;

enum class FaultKind {
    dropout,           // no samples in the window
    stuck,             // the sample at the window's start, repeated
    saturate,          // values clipped at `level` of the range, or pinned there
    spike,             // outliers of ±magnitude, Poisson in time at rate_hz
    bias_step,         // `bias` added in the window
    timestamp_jump,    // timestamps stepped forward by jump_ms from the window's start on
    disconnect,        // a dynamic sensor is disconnected in the window
    connect,           // a dynamic sensor is plugged in: connected in the window
    binary_proximity,  // the value toggles near (0) / far (the range) at flicker_hz
};

struct Fault {
    int32_t sensor = 0;  // a handle, 1..2147483647
    FaultKind kind = FaultKind::dropout;
    double from_s = 0.0;                                          // finite, >= 0
    double duration_s = std::numeric_limits<double>::infinity();  // > 0; infinite: to the end

    double level = 1.0;               // saturate: fraction of the range, (0, 1]
    bool pinned = false;              // saturate: every value at the limit, keeping its sign
    double rate_hz = 0.0;             // spike: mean outliers a second
    double magnitude = 0.0;           // spike: in the sensor's unit
    std::array<double, 3> bias = {};  // bias_step: per axis (a single number fills all three)
    double jump_ms = 0.0;             // timestamp_jump: > 0
    double flicker_hz = 0.0;          // binary_proximity: toggles a second

    // In the window: from_s <= t < from_s + duration_s.
    bool active_at(double t) const { return t >= from_s && t - from_s < duration_s; }
};

}  // namespace qelvo::scenario
