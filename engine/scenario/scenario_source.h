// A scenario as a motion source: the timeline laid out for one seed, sampled at any t.
//
// Values are consistent by construction: orientation is a unit quaternion along a path with a
// known body rate; gravity is the world's (0, 0, g) in the device frame; accelerometer =
// gravity + linear acceleration (float additions); gyroscope is the body angular velocity of the
// path; magnetometer is the world field in the device frame; both rotation vectors are the
// quaternion. Noise (noise.h) is added last, per sensor. A handheld segment gives
// compute_motion_sample's values at its own time (t minus its start), noise added.
//
// The world (surroundings): altitude, hinge angle and proximity as the segments set or ramp them,
// carried from segment to segment, each pass of a loop starting from kStartAltitudeM,
// kStartHingeDeg and far; pressure is the standard atmosphere at the altitude; the pressure and
// hinge_angle noise keys apply to those two truths. Steps come from the walk segments
// (step_timeline.h). surroundings() keeps memos of its own (its noise's bias walk): like
// sample(), it is called by one thread at a time.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/device_params.h"
#include "engine/motion_source.h"
#include "engine/scenario/scenario.h"
#include "engine/scenario/step_timeline.h"

namespace qelvo::scenario {

class ScenarioSource final : public MotionSource {
  public:
    // `seed` is the scenario's own when it names one; otherwise the caller's.
    ScenarioSource(std::shared_ptr<const Scenario> scenario, uint32_t seed);

    MotionSample sample(double t) override;
    uint32_t seed() const override { return seed_; }
    Surroundings surroundings(double t) const override;
    uint64_t steps_by(double t) const override { return steps_.steps_by(t); }
    std::optional<double> step_time(uint64_t n) const override { return steps_.step_time(n); }
    std::optional<double> significant_motion_after(double t) const override {
        return steps_.significant_motion_after(t);
    }
    const StepTimeline& steps() const { return steps_; }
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
        // The world: from *0 at the start to *1 at the end (equal unless the segment ramps it).
        double altitude0 = kStartAltitudeM, altitude1 = kStartAltitudeM;
        double hinge0 = kStartHingeDeg, hinge1 = kStartHingeDeg;
        double proximity_cm = Surroundings::kFar;
    };
    // Where t falls: segment, time into it, whether past the end of a one-shot timeline.
    struct Where {
        size_t index = 0;
        double local = 0.0;
        bool past_end = false;
        double t0 = 0.0;  // t limited to [0, inf), NaN as 0: the noise counter's time
    };
    struct Motion {
        Quat q;
        Vec3 omega;   // body rate, device frame
        Vec3 linear;  // device frame
    };

    Where locate(double t) const;
    // The sample before noise.
    MotionSample clean_at(const Where& w) const;
    // One axis of a world truth with its noise key applied.
    float world_noise(NoisySensor s, float value, double t0, WalkMemo& memo) const;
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
    mutable std::array<WalkMemo, 2> world_memos_{};  // pressure, hinge
    // The last sample's clean gravity and field, kept when they carry noise so that
    // surroundings() at the same t need not compute them again.
    bool field_noisy_ = false;
    bool memo_valid_ = false;
    double memo_t0_ = 0.0;
    Surroundings::Field memo_field_{};
    StepTimeline steps_;
};

}  // namespace qelvo::scenario
