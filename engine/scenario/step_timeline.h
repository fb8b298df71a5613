// Steps of a scenario's walk segments: one step per gait period, at the peak of each period's
// upward bounce (segment time (k + 1/4) / step_hz, k = 0, 1, ... while inside the segment), and
// when significant motion is detected (a step at least kSignificantWalkS seconds into its walk
// segment). A looping scenario repeats its steps every pass. Other motion sources take no steps.
//
// Pure: built once (allocates), then any thread may ask, without allocating. The scenario need
// not outlive the timeline.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/scenario/scenario.h"

namespace qelvo::scenario {

inline constexpr double kSignificantWalkS = 3.0;

class StepTimeline {
  public:
    // No steps (the hand-held model, a pose).
    StepTimeline() = default;
    // Segment i begins at the sum of the durations before it, as ScenarioSource lays it out.
    explicit StepTimeline(const Scenario& scenario);

    // Steps taken at or before `t` seconds (scenario time).
    uint64_t steps_by(double t) const;
    // The time of step `n` (1 for the first), or nothing when the timeline never takes it.
    std::optional<double> step_time(uint64_t n) const;
    // The first step at or after `t` that lies at least kSignificantWalkS into its walk segment
    // (a moment step_time gives), or nothing when there is none.
    std::optional<double> significant_motion_after(double t) const;

  private:
    struct Walk {
        double begin_s = 0.0;
        double step_hz = 0.0;
        uint64_t steps = 0;         // in the segment (all of them when it is open-ended: see below)
        uint64_t steps_before = 0;  // in earlier walk segments of one pass
        uint64_t first_significant = 0;  // index in the segment of its first significant step
        bool open = false;          // ends open: steps without end
        bool significant = false;   // holds a significant step
    };
    // Steps in [begin of pass, begin of pass + local].
    uint64_t steps_in_pass(double local) const;
    // The first significant step at or after `local` within one pass, as a pass-relative moment.
    std::optional<double> significant_in_pass(double local) const;

    std::vector<Walk> walks_;
    uint64_t steps_per_pass_ = 0;
    double pass_s_ = 0.0;  // > 0 when the timeline loops
};

}  // namespace qelvo::scenario
