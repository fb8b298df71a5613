// Where the pump's motion comes from: the hand-held model or a scenario. The pump and the
// offline simulator both ask a MotionSource for the sample at t, so both give the same floats.
//
// A source is used by one thread at a time (the pump's, or the simulator's); sample() does not
// allocate, lock or block. Its result depends on t alone: a source may keep memos that speed up
// a forward-moving t, never state that changes a value.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "engine/device_params.h"
#include "engine/motion_model.h"

namespace qelvo {

// Truths a motion sample does not carry, read by a device profile's further sensors (pressure,
// hinge angle, proximity, step counter). A source fills the world; the step counter's reading is
// its user's to fill (what the counter has counted while active), sources leave it 0.
// Like a MotionSample's values, the measured truths (hinge_deg, pressure_hpa) carry the source's
// own noise for them when it has any (a scenario's noise keys).
struct Surroundings {
    static constexpr double kFar = std::numeric_limits<double>::infinity();

    // The device's gravity and magnetic field before the source's noise, device axes: what the
    // geomagnetic rotation vector is computed from, so that noise on other channels never reaches
    // it. Absent: the sample's gravity and mag are already clean.
    struct Field {
        std::array<float, 3> gravity;
        std::array<float, 3> mag;
    };

    double altitude_m = 0.0;      // above sea level; pressure follows the standard atmosphere
    double hinge_deg = 180.0;     // a foldable's hinge: 0 closed, 180 flat open
    double proximity_cm = kFar;   // distance to the nearest object in front; kFar: none
    uint64_t step_count = 0;      // the step counter's reading
    std::optional<float> pressure_hpa;  // the barometer's truth; absent: pressure_at(altitude_m)
    std::optional<Field> field;
};

// Pressure of the standard atmosphere at `altitude_m`, hPa: 1013.25 · (1 − 2.25577e-5 · h)^5.25588.
inline double standard_pressure_hpa(double altitude_m) {
    return 1013.25 * std::pow(1.0 - 2.25577e-5 * altitude_m, 5.25588);
}
// The barometer's truth as a float: exactly 1013.25 at sea level.
inline float pressure_at(double altitude_m) {
    return altitude_m == 0.0 ? 1013.25f : static_cast<float>(standard_pressure_hpa(altitude_m));
}

class MotionSource {
  public:
    virtual ~MotionSource() = default;
    // The sample at `t` seconds since the pump began (for a scenario: scenario time).
    virtual MotionSample sample(double t) = 0;
    // The seed the values come from.
    virtual uint32_t seed() const = 0;

    // The world at `t`, same clock as sample(). The hand-held model's world never changes.
    virtual Surroundings surroundings(double /*t*/) const { return {}; }
    // Steps the motion has taken at or before `t` (a walk's gait; others take none).
    virtual uint64_t steps_by(double /*t*/) const { return 0; }
    // The moment of step `n` (1 for the first), or nothing when it is never taken.
    virtual std::optional<double> step_time(uint64_t /*n*/) const { return std::nullopt; }
    // The first moment at or after `t` at which significant motion is detected (a step a few
    // seconds into a walk), or nothing.
    virtual std::optional<double> significant_motion_after(double /*t*/) const {
        return std::nullopt;
    }
};

// The hand-held model: compute_motion_sample with the parameters drawn from `seed`.
class HandheldSource final : public MotionSource {
  public:
    explicit HandheldSource(uint32_t seed) : seed_(seed), params_(draw_device_params(seed)) {}
    HandheldSource(uint32_t seed, const DeviceParams& params) : seed_(seed), params_(params) {}

    MotionSample sample(double t) override { return compute_motion_sample(params_, t); }
    uint32_t seed() const override { return seed_; }
    const DeviceParams& params() const { return params_; }

  private:
    uint32_t seed_;
    DeviceParams params_;
};

// The t of a pump cycle: (the cycle's first event timestamp - the pump's start) / 1e9, in double.
inline double cycle_time(int64_t first_event_ns, int64_t pump_start_ns) {
    return static_cast<double>(first_event_ns - pump_start_ns) / 1e9;
}

// The t of the instant `ns` on a source whose t = 0 falls `offset_ns` after the pump's start:
// cycle_time from there, and 0 for an instant before it (an event due just before the pump
// took the source samples its start). With offset 0, after the start, it is cycle_time.
inline double source_time(int64_t ns, int64_t pump_start_ns, int64_t offset_ns) {
    const double t = cycle_time(ns, pump_start_ns + offset_ns);
    return t > 0.0 ? t : 0.0;
}

}  // namespace qelvo
