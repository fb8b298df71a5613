// Gestures: each starts and ends at the orientation it was given, does what its name says in
// between, and has a play length after which describe calls it done.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/scenario/gestures.h"
#include "engine/scenario/play_length.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::scenario;

// Standard gravity in m/s², the scale for the gravity components checked below; kDeg turns degrees
// into radians, and dividing by it turns radians back into degrees.
constexpr double kG = 9.80665;
constexpr double kDeg = std::numbers::pi / 180.0;

// The angle between two orientations, degrees.
double AngleDeg(const Quat& a, const Quat& b) {
    // A quaternion and its negation give the same rotation, so the absolute dot product is taken;
    // the angle is then 2·acos(|dot|), e.g. equal orientations give dot 1 and 0°.
    const double dot = std::abs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    // The min stops rounding just above 1 from making acos return NaN.
    return 2.0 * std::acos(std::min(1.0, dot)) / kDeg;
}

// Takes the sample's four quaternion components in the order Quat takes them and normalises them,
// so AngleDeg always compares unit quaternions.
Quat QuatOf(const MotionSample& s) {
    return normalised({s.quat[0], s.quat[1], s.quat[2], s.quat[3]});
}

// Builds the gesture with 7 as the final argument. A refusal becomes a non-fatal failure carrying
// the builder's message and yields nullptr, which every caller checks with ASSERT_NE before going
// on.
std::shared_ptr<const Scenario> GestureOrFail(const char* kind, double d, double intensity,
                                              const Quat& start) {
    auto built = gesture_scenario(kind, d, intensity, start, 7);
    if (!built) {
        ADD_FAILURE() << built.error().message;
        return nullptr;
    }
    return std::make_shared<const Scenario>(std::move(built).value());
}

// Nine cases run from two starts below; each checks the play length, the orientation at both ends
// and at halfway, and where play_done switches.
TEST(Gestures, StartAndEndAtTheStartOrientationTiltAndTurnByTheirAngle) {
    const Quat flat{};
    const Quat held = quat_of({40 * kDeg, 35 * kDeg, -10 * kDeg});  // in a hand, tipped toward
    const struct {
        const char* kind;
        // 0 asks for the default length, which the cases below expect to be 1.5 s for shake, 2 s
        // for tilt, 3 s for turn and 9 steps for walk.
        double duration_s;  // 0: the default
        double intensity;
        // A walk's expected length is a whole number of steps at 1.8 a second, so 1 s (1.8 steps)
        // becomes 2 steps and 2/1.8 s.
        double length_s;                  // one play
        // Scales with intensity: tilt gives 30° and 15° at 1 and 0.5, turn gives 90° and 180° at 1
        // and 2; unset where no angle is checked.
        std::optional<double> mid_angle;  // from the start, halfway through
    } kCases[] = {
        {"shake", 0, 1, 1.5, std::nullopt},
        {"shake", 0.7, 2, 0.7, std::nullopt},
        {"tilt", 0, 1, 2.0, 30.0},
        {"tilt", 1, 0.5, 1.0, 15.0},
        {"turn", 0, 1, 3.0, 90.0},
        {"turn", 1, 2, 1.0, 180.0},
        {"flip", 1, 1, 1.0, std::nullopt},
        {"walk", 0, 1, 9 / 1.8, std::nullopt},
        {"walk", 1, 0.25, 2 / 1.8, std::nullopt},
    };
    // Each case runs from the identity and from a tipped orientation, so the gestures are checked
    // relative to whatever start they get.
    for (const Quat& start : {flat, held}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.kind) + " over " + std::to_string(c.duration_s) + " s at " +
                         std::to_string(c.intensity));
            auto sc = GestureOrFail(c.kind, c.duration_s, c.intensity, start);
            ASSERT_NE(sc, nullptr);
            ASSERT_TRUE(play_length_s(*sc));
            // Dereferenced only after the ASSERT above confirmed there is a length.
            EXPECT_NEAR(*play_length_s(*sc), c.length_s, 1e-12);
            ScenarioSource source(sc, 1);
            EXPECT_LT(AngleDeg(QuatOf(source.sample(0.0)), start), 1e-3);
            // At the end, half a second later and long after, the orientation is back at the
            // start, so nothing keeps moving once the play is over.
            for (double t : {c.length_s, c.length_s + 0.5, 1000.0}) {
                EXPECT_LT(AngleDeg(QuatOf(source.sample(t)), start), 1e-3) << "at " << t;
            }
            const double mid = AngleDeg(QuatOf(source.sample(c.length_s / 2)), start);
            if (c.mid_angle) {
                EXPECT_NEAR(mid, *c.mid_angle, 1e-3);
            }
            // 0.99 of the length and 1e-9 past it bracket the boundary where play_done turns true.
            EXPECT_FALSE(play_done(*sc, c.length_s * 0.99));
            EXPECT_TRUE(play_done(*sc, c.length_s + 1e-9));
        }
    }
}

TEST(Gestures, TurnIsAboutTheVerticalTiltRaisesTheTopAndFlipIsFaceDownInTheMiddle) {
    const Quat start = quat_of({40 * kDeg, 35 * kDeg, -10 * kDeg});
    auto turn = GestureOrFail("turn", 2, 1, start);
    ASSERT_NE(turn, nullptr);
    ScenarioSource turning(turn, 1);
    const Pose turned = pose_of(QuatOf(turning.sample(1.0)));
    // remainder wraps the azimuth change into [-180, 180]: an azimuth of 310° gives 270, and
    // remainder(270, 360) is -90, the expected quarter turn.
    EXPECT_NEAR(std::remainder(turned.azimuth / kDeg - 40.0, 360.0), -90.0, 1e-3);
    EXPECT_NEAR(turned.pitch / kDeg, 35.0, 1e-3);

    // From flat, the tilt raises the top edge: gravity along +y, sin 30° of it.
    auto tilt = GestureOrFail("tilt", 2, 1, Quat{});
    ASSERT_NE(tilt, nullptr);
    const MotionSample tilted = ScenarioSource(tilt, 1).sample(1.0);
    EXPECT_NEAR(tilted.gravity[1], kG / 2, 1e-4);
    // With the y check this puts gravity 30° off the z axis, the halfway tilt at intensity 1 seen
    // in the first test.
    EXPECT_NEAR(tilted.gravity[2], kG * std::sqrt(3.0) / 2, 1e-4);

    // From flat and from the tipped start alike, the middle of the flip has gravity straight along
    // -z.
    for (const Quat& from : {Quat{}, start}) {
        auto flip = GestureOrFail("flip", 2, 1, from);
        ASSERT_NE(flip, nullptr);
        ScenarioSource flipping(flip, 1);
        // 0.6 s to 1.4 s of a 2 s flip lie inside its middle 40%.
        for (double t : {0.6, 1.0, 1.4}) {  // the 40% held face down
            const MotionSample s = flipping.sample(t);
            EXPECT_NEAR(s.gravity[2], -kG, 1e-3) << "at " << t;
            EXPECT_NEAR(s.gravity[0], 0.0, 1e-3) << "at " << t;
            EXPECT_NEAR(s.gravity[1], 0.0, 1e-3) << "at " << t;
        }
    }
}

// What a shake detector sees: |linear acceleration| rising past 2.5 g, again and again.
TEST(Gestures, ShakePeaksPastTheDetectorsThresholdSeveralTimesEveryHalfSecond) {
    for (const double d : {0.5, 1.5, 4.0}) {
        SCOPED_TRACE(d);
        auto sc = GestureOrFail("shake", d, 1, quat_of({10 * kDeg, 60 * kDeg, 0}));
        ASSERT_NE(sc, nullptr);
        ScenarioSource source(sc, 1);
        // The shake's frequency is read from the scenario's second timeline entry and must lie in
        // 3 to 5 Hz.
        const double frequency = sc->timeline[1].frequency_hz;
        EXPECT_GE(frequency, 3.0);
        EXPECT_LE(frequency, 5.0);
        int crossings = 0, in_first_half_second = 0;
        bool above = false;
        // Samples every 2 ms and counts rising edges through 2.5 g; `above` carries the previous
        // sample's state, so a peak spanning several samples counts once.
        for (double t = 0.0; t < d; t += 0.002) {
            const auto& a = source.sample(t).linear_accel;
            const double magnitude = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            if (magnitude > 2.5 * kG && !above) {
                ++crossings;
                if (t < 0.5) ++in_first_half_second;
            }
            above = magnitude > 2.5 * kG;
        }
        EXPECT_GE(in_first_half_second, 3);
        // The magnitude peaks twice per oscillation, once each way, so about 2·d·f crossings are
        // expected with one fewer allowed; d = 1.5 s at 4 Hz needs at least 11.
        EXPECT_GE(crossings, static_cast<int>(std::floor(2 * d * frequency)) - 1);
    }
}

TEST(Gestures, WalkTakesItsStepsAtTheWalkingPace) {
    const struct {
        double duration_s;
        uint64_t steps;
    } kCases[] = {{0, 9}, {0.5, 1}, {3.0, 5}, {10.0, 18}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.duration_s);
        auto sc = GestureOrFail("walk", c.duration_s, 1, Quat{});
        ASSERT_NE(sc, nullptr);
        const StepTimeline steps(*sc);
        const double length = *play_length_s(*sc);
        EXPECT_EQ(steps.steps_by(length), c.steps);
        // The count at the play's end equals the count far later, so no step falls after the play.
        EXPECT_EQ(steps.steps_by(1000.0), c.steps);
        ASSERT_TRUE(steps.step_time(2 <= c.steps ? 2 : 1));
        if (c.steps >= 2) {
            // Consecutive steps are 1/1.8 s apart.
            EXPECT_NEAR(*steps.step_time(2) - *steps.step_time(1), 1 / 1.8, 1e-9);
        }
    }
}

// Cases sit just outside the accepted ranges, duration 0.5 to 60 s and intensity 0.25 to 2, or are
// negative, NaN, infinite, unknown or empty.
TEST(Gestures, RefusalsNameTheirKey) {
    const struct {
        const char* kind;
        double duration_s;
        double intensity;
        const char* key;
    } kCases[] = {
        {"spin", 1, 1, "kind: "},
        {"", 1, 1, "kind: "},
        {"shake", 0.49, 1, "duration_s: "},
        {"tilt", 60.5, 1, "duration_s: "},
        {"turn", -1, 1, "duration_s: "},
        {"walk", NAN, 1, "duration_s: "},
        {"flip", 1, 0.24, "intensity: "},
        {"shake", 1, 2.01, "intensity: "},
        {"shake", 1, INFINITY, "intensity: "},
    };
    for (const auto& c : kCases) {
        const auto built = gesture_scenario(c.kind, c.duration_s, c.intensity, Quat{}, 1);
        ASSERT_FALSE(built) << c.kind << " " << c.duration_s << " " << c.intensity;
        // rfind(key, 0) == 0 is a starts-with test: it only looks for the key at position 0.
        EXPECT_EQ(built.error().message.rfind(c.key, 0), 0u) << built.error().message;
    }
    // Both duration ends are accepted at the lowest intensity, and intensity 2 below, so the
    // ranges are inclusive.
    for (double d : {0.5, 60.0}) {
        EXPECT_TRUE(gesture_scenario("walk", d, 0.25, Quat{}, 1));
    }
    EXPECT_TRUE(gesture_scenario("walk", 1, 2, Quat{}, 1));
}

TEST(PlayLength, OneShotEndsWhereItsMotionDoesLoopsAndOpenMotionNever) {
    const struct {
        const char* doc;
        std::optional<double> length;
        double t;
        bool done;
    } kCases[] = {
        {R"({"timeline": [{"type": "hold", "duration_s": 2}, {"type": "walk", "duration_s": 3}]})",
         5.0, 5.0, true},
        {R"({"timeline": [{"type": "hold", "duration_s": 2}, {"type": "walk", "duration_s": 3}]})",
         5.0, 4.9, false},
        // An open hold at the end is rest: the play ended when it began.
        {R"({"timeline": [{"type": "rotate", "axis": "z", "by_deg": 90, "duration_s": 2},
            {"type": "hold"}]})",
         2.0, 2.0, true},
        {R"({"timeline": [{"type": "hold"}]})", 0.0, 0.0, true},
        {R"({"timeline": [{"type": "hold", "duration_s": 2}, {"type": "walk"}]})", std::nullopt,
         1e6, false},
        {R"({"loop": true, "timeline": [{"type": "walk", "duration_s": 4},
            {"type": "hold", "duration_s": 1}]})",
         5.0, 1e6, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.doc);
        auto parsed = parse_scenario(c.doc);
        ASSERT_TRUE(parsed) << parsed.error().message;
        // Compares optionals, so an unset expected length also checks that none is produced.
        EXPECT_EQ(play_length_s(**parsed), c.length);
        EXPECT_EQ(play_done(**parsed, c.t), c.done);
    }
}

}  // namespace
}  // namespace qelvo::testing
