// Recipes: a pose or gesture rebuilt from its recipe's text plays bit for bit what the service
// built in code, and text that is not a recipe is refused naming the key.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/scenario/gestures.h"
#include "engine/scenario/pose_scenario.h"
#include "engine/scenario/recipe.h"
#include "engine/scenario/scenario_source.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::scenario;
using ::testing::HasSubstr;

// Degrees to radians: 90 * kDeg is π/2.
constexpr double kDeg = std::numbers::pi / 180.0;
// The same seed goes to building the scenario, to the recipe rebuild and to both sources, so any
// noise they draw matches.
constexpr uint32_t kSeed = 4242;
// The memcmp below compares every byte of two samples; this fails to compile if the struct grows
// past twenty floats or gains padding, which would make a byte compare meaningless.
static_assert(sizeof(MotionSample) == 20 * sizeof(float), "compared byte for byte");

// A start no float holds: the source playing when the command came, sampled mid-motion.
const Quat kOdd = normalised({0.1234567890123, -0.3141592653589, 0.2718281828459, 0.9});

TEST(Recipes, RebuildWhatWasBuiltBitForBit) {
    const Quat target = quat_of({33.3 * kDeg, -12.7 * kDeg, 101.1 * kDeg});
    const struct {
        const char* name;
        // Kept as a callable so each case's scenario is built inside the loop, after the recipe
        // has been rebuilt.
        std::function<Scenario()> built;  // as setPose and playGesture build it
        std::string recipe;
    } kCases[] = {
        {"pose at once", [&] { return pose_scenario({}, target, 0.0, kSeed); },
         pose_recipe({}, target, 0.0)},
        {"pose turned", [&] { return pose_scenario(kOdd, target, 1.7, kSeed); },
         pose_recipe(kOdd, target, 1.7)},
        {"shake", [&] { return *gesture_scenario("shake", 0.0, 1.3, kOdd, kSeed); },
         gesture_recipe("shake", 0.0, 1.3, kOdd)},
        {"tilt", [&] { return *gesture_scenario("tilt", 1.1, 0.7, kOdd, kSeed); },
         gesture_recipe("tilt", 1.1, 0.7, kOdd)},
        {"flip", [&] { return *gesture_scenario("flip", 0.9, 1.0, kOdd, kSeed); },
         gesture_recipe("flip", 0.9, 1.0, kOdd)},
        {"walk", [&] { return *gesture_scenario("walk", 2.3, 1.9, kOdd, kSeed); },
         gesture_recipe("walk", 2.3, 1.9, kOdd)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Builds the scenario from the recipe's text alone; the start quaternion, duration and
        // intensity must all be carried in that text for the samples to match.
        auto rebuilt = scenario_of_recipe(c.recipe, kSeed);
        ASSERT_TRUE(rebuilt) << rebuilt.error().message;
        ScenarioSource original(std::make_shared<const Scenario>(c.built()), kSeed);
        ScenarioSource again(std::make_shared<const Scenario>(std::move(rebuilt).value()), kSeed);
        for (int k = 0; k < 400; ++k) {
            // Instants run from 0.5e-9 s up to 399 · 0.0123457 ≈ 4.93 s, so every case is sampled
            // both during its motion and after it ends.
            const double t = k == 0 ? 0.5e-9 : 0.0123457 * k;
            const MotionSample a = original.sample(t), b = again.sample(t);
            // Exact byte equality, not nearness: rebuilding must reproduce the very same floats.
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "t " << t;
        }
    }
}

TEST(Recipes, PoseTurnsFromItsStartOrHoldsItsTarget) {
    const Quat target = quat_of({90 * kDeg, 0, 0});
    const auto angle = [](const MotionSample& s, const Quat& q) {
        // |dot| because q and −q are the same rotation; min(1.0, …) keeps acos defined when
        // rounding pushes the dot just above 1. The angle between orientations is 2·acos(|dot|),
        // here in degrees.
        const double dot = std::abs(s.quat[0] * q.x + s.quat[1] * q.y + s.quat[2] * q.z +
                                    s.quat[3] * q.w);
        return 2.0 * std::acos(std::min(1.0, dot)) / kDeg;
    };
    // A 2 s turn from kOdd to a 90° azimuth, seed 1.
    ScenarioSource turned(std::make_shared<const Scenario>(pose_scenario(kOdd, target, 2, 1)), 1);
    EXPECT_LT(angle(turned.sample(0.0), kOdd), 0.1);  // float quaternions
    // Halfway through, it has left the start by more than 1°.
    EXPECT_GT(angle(turned.sample(1.0), kOdd), 1.0);
    // After the 2 s turn it holds the target.
    EXPECT_LT(angle(turned.sample(2.5), target), 0.1);
    // A duration of 0 jumps straight to the target at t = 0.
    ScenarioSource at_once(std::make_shared<const Scenario>(pose_scenario(kOdd, target, 0, 1)), 1);
    EXPECT_LT(angle(at_once.sample(0.0), target), 0.1);
}

TEST(Recipes, TextThatIsNotARecipeIsRefusedByKey) {
    const struct {
        const char* text;
        const char* error;
    } kCases[] = {
        {"[1]", "one key"},
        {R"({"pose": {"from": null, "to": [0,0,0,1], "over_s": 0}, "x": 1})", "one key"},
        {R"({"spin": {}})", "recipe.spin"},
        {R"({"pose": [1]})", "recipe.pose: not an object"},
        {R"({"pose": {"from": null, "to": [0,0,0,1], "over_s": 0, "ease": 1}})", "pose.ease"},
        {R"({"pose": {"from": null, "to": [0,0,0,1]}})", "pose.over_s: missing"},
        {R"({"pose": {"from": null, "to": [0,0,0,1], "over_s": 2}})", "pose.from"},
        {R"({"pose": {"from": null, "to": [0,0,1], "over_s": 0}})", "pose.to"},
        {R"({"pose": {"from": null, "to": [0,0,0,1], "over_s": -1}})", "pose.over_s"},
        {R"({"gesture": {"kind": "shake", "duration_s": 0, "intensity": 1}})",
         "gesture.from: missing"},
        {R"({"gesture": {"kind": "spin", "duration_s": 0, "intensity": 1, "from": [0,0,0,1]}})",
         "gesture: kind"},
        {R"({"gesture": {"kind": "shake", "duration_s": 0, "intensity": 9, "from": [0,0,0,1]}})",
         "gesture: intensity"},
        {R"({"gesture": {"kind": "shake", "duration_s": "1", "intensity": 1, "from": [0,0,0,1]}})",
         "gesture.duration_s"},
    };
    // Each text must be refused, and the message must name the offending key path, e.g.
    // "pose.over_s" for a negative duration.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto got = scenario_of_recipe(c.text, 1);
        // ASSERT stops the case before reading an error that a success would not carry.
        ASSERT_FALSE(got);
        EXPECT_THAT(got.error().message, HasSubstr(c.error));
    }
}

}  // namespace
}  // namespace qelvo::testing
