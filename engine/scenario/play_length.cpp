/*
 * Sums a scenario's segment durations into one play's length, and play_done compares a time
 * against that length, treating a looping scenario as never done.
 */
#include "engine/scenario/play_length.h"

#include <cmath>

namespace qelvo::scenario {

std::optional<double> play_length_s(const Scenario& scenario) {
    double length = 0.0;
    const auto& timeline = scenario.timeline;
    for (size_t i = 0; i < timeline.size(); ++i) {
        const Segment& seg = timeline[i];
        if (std::isfinite(seg.duration_s)) {
            length += seg.duration_s;
        } else if (i + 1 == timeline.size() && seg.kind == SegmentKind::hold) {
            return length;
        } else {
            return std::nullopt;
        }
    }
    return length;
}

bool play_done(const Scenario& scenario, double t) {
    if (scenario.loop) return false;
    const std::optional<double> length = play_length_s(scenario);
    return length.has_value() && t >= *length;
}

}  // namespace qelvo::scenario
