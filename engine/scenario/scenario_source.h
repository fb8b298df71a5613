// A scenario as a motion source: the timeline laid out for one seed, sampled at any t.
//
// Values are consistent by construction: orientation is a unit quaternion along a path with a
// known body rate; gravity is the world's (0, 0, g) in the device frame; accelerometer =
// gravity + linear acceleration (float additions); gyroscope is the body angular velocity of the
// path; magnetometer is the world field in the device frame; both rotation vectors are the
// quaternion. Noise (noise.h) is added last, per sensor. A handheld segment gives
// compute_motion_sample's values at its own time (t minus its start), noise added.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/device_params.h"
#include "engine/motion_source.h"
#include "engine/scenario/scenario.h"

namespace qelvo::scenario {

class ScenarioSource final : public MotionSource {
  public:
    // `seed` is the scenario's own when it names one; otherwise the caller's.
    ScenarioSource(std::shared_ptr<const Scenario> scenario, uint32_t seed);

    MotionSample sample(double t) override;
    uint32_t seed() const override { return seed_; }
    const Scenario& scenario() const { return *scenario_; }
    // Length of one pass of the timeline; infinite when it ends open.
    double length_s() const { return length_s_; }
    // The orientation a segment starts from (for tests and tools).
    Quat segment_start(size_t index) const { return layout_[index].start; }
    double segment_begin_s(size_t index) const { return layout_[index].begin_s; }

  private:
    struct Laid {
        double begin_s = 0.0;
        Quat start;             // orientation at the segment's start
        Quat target;            // rotate: orientation at its end
        Vec3 body_axis;         // rotate, shake, walk: unit axis in the device frame at start
        double angle = 0;       // rotate: total angle
        Vec3 forward, lateral;  // walk: world directions
    };
    struct Motion {
        Quat q;
        Vec3 omega;   // body rate, device frame
        Vec3 linear;  // device frame
    };

    Motion motion_of(size_t index, double local) const;
    Quat end_of(size_t index) const;

    std::shared_ptr<const Scenario> scenario_;
    uint32_t seed_;
    DeviceParams params_;
    std::vector<Laid> layout_;
    double length_s_ = 0.0;
    Vec3 field_world_;
    std::array<uint64_t, kWhitePairs> white_streams_{};
    std::array<uint64_t, kNoiseSlots> walk_streams_{};
    std::array<WalkMemo, kNoiseSlots> memos_{};
};

}  // namespace qelvo::scenario
