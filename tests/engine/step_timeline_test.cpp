// Steps of a scenario's walk: one per gait period at its own moment, counted across segments and
// loops; significant motion a few seconds into a walk; no steps without a walk.
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/step_timeline.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::scenario;

StepTimeline TimelineOf(const std::string& doc) {
    auto parsed = scenario::parse_scenario(doc);
    if (!parsed) {
        ADD_FAILURE() << parsed.error().message;
        return {};
    }
    return StepTimeline(**parsed);
}

TEST(StepTimeline, CountsOneStepPerGaitPeriodAcrossSegmentsAndLoops) {
    const struct {
        const char* doc;
        double t;
        uint64_t steps;
    } kCases[] = {
        // 60 s at 1.8 steps/s: 108 steps, the first at 0.25 / 1.8 s.
        {R"({"timeline": [{"type": "walk", "step_hz": 1.8, "duration_s": 60}]})", 60.0, 108},
        {R"({"timeline": [{"type": "walk", "step_hz": 1.8, "duration_s": 60}]})", 0.13, 0},
        {R"({"timeline": [{"type": "walk", "step_hz": 1.8, "duration_s": 60}]})", 0.25 / 1.8, 1},
        {R"({"timeline": [{"type": "walk", "step_hz": 1.8, "duration_s": 60}]})", 1000.0, 108},
        // A hold between two walks takes no steps; the second walk counts on.
        {R"({"timeline": [{"type": "walk", "step_hz": 2, "duration_s": 10},
            {"type": "hold", "duration_s": 5}, {"type": "walk", "step_hz": 1, "duration_s": 10}]})",
         14.9, 20},
        {R"({"timeline": [{"type": "walk", "step_hz": 2, "duration_s": 10},
            {"type": "hold", "duration_s": 5}, {"type": "walk", "step_hz": 1, "duration_s": 10}]})",
         25.0, 30},
        // A loop of 5 s walking (10 steps) and 5 s holding: 3.5 passes.
        {R"({"loop": true, "timeline": [{"type": "walk", "step_hz": 2, "duration_s": 5},
            {"type": "hold", "duration_s": 5}]})", 35.0, 40},
        {R"({"timeline": [{"type": "hold", "duration_s": 5}, {"type": "rotate", "axis": "z", "by_deg": 90, "duration_s": 5}]})",
         100.0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.doc << " t=" << c.t);
        const StepTimeline steps = TimelineOf(c.doc);
        EXPECT_EQ(steps.steps_by(c.t), c.steps);
    }
    EXPECT_EQ(StepTimeline().steps_by(100.0), 0u);
}

TEST(StepTimeline, EachStepCountsFromItsOwnMoment) {
    const StepTimeline steps = TimelineOf(R"({"loop": true, "timeline": [
        {"type": "walk", "step_hz": 1.8, "duration_s": 7}, {"type": "hold", "duration_s": 2},
        {"type": "walk", "step_hz": 2.3, "duration_s": 4}]})");
    for (uint64_t n = 1; n <= 200; ++n) {
        SCOPED_TRACE(n);
        const auto at = steps.step_time(n);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(steps.steps_by(*at), n);
        EXPECT_EQ(steps.steps_by(*at - 1e-6), n - 1);
    }
    EXPECT_FALSE(StepTimeline().step_time(1).has_value());
}

TEST(StepTimeline, SignificantMotionFiresAFewSecondsIntoAWalk) {
    const StepTimeline walk = TimelineOf(R"({"timeline": [{"type": "hold", "duration_s": 4},
        {"type": "walk", "step_hz": 2, "duration_s": 60}]})");
    ASSERT_TRUE(walk.significant_motion_after(0.0).has_value());
    // The first step at least 3 s into the walk: 4 + 3.125.
    EXPECT_DOUBLE_EQ(*walk.significant_motion_after(0.0), 7.125);
    // A walk too short to be significant, then none.
    EXPECT_FALSE(TimelineOf(R"({"timeline": [{"type": "walk", "step_hz": 2, "duration_s": 2},
        {"type": "hold", "duration_s": 60}]})").significant_motion_after(0.0).has_value());
}

}  // namespace
}  // namespace qelvo::testing
