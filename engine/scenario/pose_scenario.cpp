/*
 * Builds the scenario for a pose set from code: a single hold when there is no turn, else a brief
 * hold, a rotation and a final hold.
 */
#include "engine/scenario/pose_scenario.h"

namespace qelvo::scenario {

Scenario pose_scenario(const Quat& from, const Quat& to, double over_s, uint32_t seed) {
    Scenario sc;
    sc.seed = seed;
    Segment hold;
    hold.kind = SegmentKind::hold;
    if (over_s == 0.0) {
        hold.pose = to;
        sc.timeline.push_back(hold);
        return sc;
    }
    hold.pose = from;
    hold.duration_s = 1e-9;  // the first segment starts from `from`
    sc.timeline.push_back(hold);
    Segment turn;
    turn.kind = SegmentKind::rotate;
    turn.pose = to;
    turn.duration_s = over_s;
    sc.timeline.push_back(turn);
    Segment rest;
    rest.kind = SegmentKind::hold;
    // With no pose and an open duration, it holds where the turn ended; play_length_s gives 1e-9 +
    // over_s.
    sc.timeline.push_back(rest);
    return sc;
}

}  // namespace qelvo::scenario
