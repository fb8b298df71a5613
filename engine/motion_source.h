// Where the pump's motion comes from: the hand-held model or a scenario. The pump and the
// offline simulator both ask a MotionSource for the sample at t, so both give the same floats.
//
// A source is used by one thread at a time (the pump's, or the simulator's); sample() does not
// allocate, lock or block. Its result depends on t alone: a source may keep memos that speed up
// a forward-moving t, never state that changes a value.
#pragma once

#include <cstdint>

#include "engine/device_params.h"
#include "engine/motion_model.h"

namespace qelvo {

class MotionSource {
  public:
    virtual ~MotionSource() = default;
    // The sample at `t` seconds since the pump began (for a scenario: scenario time).
    virtual MotionSample sample(double t) = 0;
    // The seed the values come from.
    virtual uint32_t seed() const = 0;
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

}  // namespace qelvo
