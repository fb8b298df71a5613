// Steps of a scenario's walk segments: one step per gait period, at the peak of each period's
// upward bounce (segment time (k + 1/4) / step_hz, k = 0, 1, ... while inside the segment), and
// the moment significant motion fires (the first step at least kSignificantWalkS seconds into a
// walk). A looping scenario repeats its steps every pass. Other motion sources take no steps.
//
// Pure: built once (allocates), then any thread may ask, without allocating.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/scenario/scenario_source.h"

namespace qelvo::profile {

inline constexpr double kSignificantWalkS = 3.0;

class StepTimeline {
  public:
    // No steps (the hand-held model, a pose).
    StepTimeline() = default;
    explicit StepTimeline(const scenario::ScenarioSource& source);

    // Steps taken at or before `t` seconds (scenario time).
    uint64_t steps_by(double t) const;
    // The time of step `n` (1 for the first), or nothing when the timeline never takes it.
    std::optional<double> step_time(uint64_t n) const;
    // When significant motion fires, or nothing.
    std::optional<double> significant_motion_at() const { return significant_; }

  private:
    struct Walk {
        double begin_s = 0.0;
        double step_hz = 0.0;
        uint64_t steps = 0;         // in the segment (all of them when it is open-ended: see below)
        uint64_t steps_before = 0;  // in earlier walk segments of one pass
        bool open = false;          // ends open: steps without end
    };
    // Steps in [begin of pass, begin of pass + local].
    uint64_t steps_in_pass(double local) const;

    std::vector<Walk> walks_;
    uint64_t steps_per_pass_ = 0;
    double pass_s_ = 0.0;  // > 0 when the timeline loops
    std::optional<double> significant_;
};

}  // namespace qelvo::profile
