// The world a scenario gives a device profile: altitude, hinge and proximity as segments set,
// ramp and carry them; the walk's steps and significant motion asked of the source; and the
// noise keys of one sensor leaving every other sensor of a profile bit for bit alone.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/profile/profile_file.h"
#include "engine/profile/profile_sampler.h"
#include "tests/engine/scenario_fixture.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorType;

std::string ErrorOf(std::string_view text) {
    ScenarioResult r = parse_scenario(text);
    return r ? "accepted" : r.error().message;
}

TEST(ScenarioWorld, RefusalsNameLineAndKey) {
    const std::pair<std::string, const char*> kCases[] = {
        {R"({"timeline": [{"type": "hold", "altitude_m": -501}]})",
         "line 1, timeline[0].altitude_m: must lie in"},
        {R"({"timeline": [{"type": "hold", "duration_s": 1, "climb_to_m": 9001}]})",
         "line 1, timeline[0].climb_to_m: must lie in"},
        {"{\"timeline\": [{\"type\": \"hold\", \"duration_s\": 1},\n{\"type\": \"walk\", \"climb_to_m\": 10}]}",
         "line 2, timeline[1].climb_to_m: needs a duration"},
        {R"({"timeline": [{"type": "walk", "duration_s": 5, "altitude_m": 3, "climb_to_m": 10}]})",
         "line 1, timeline[0].climb_to_m: not with altitude_m"},
        {R"({"timeline": [{"type": "hold", "hinge_deg": 361}]})",
         "line 1, timeline[0].hinge_deg: must lie in"},
        {R"({"timeline": [{"type": "hold", "fold_to_deg": 90}]})",
         "line 1, timeline[0].fold_to_deg: needs a duration"},
        {R"({"timeline": [{"type": "hold", "duration_s": 2, "hinge_deg": 10, "fold_to_deg": 90}]})",
         "line 1, timeline[0].fold_to_deg: not with hinge_deg"},
        {R"({"timeline": [{"type": "shake", "proximity_cm": -1}]})",
         "line 1, timeline[0].proximity_cm: must lie in"},
        {R"({"timeline": [{"type": "handheld", "proximity_cm": 10001}]})",
         "line 1, timeline[0].proximity_cm: must lie in"},
        {R"({"timeline": [{"type": "rotate", "by_deg": 9, "axis": "x", "duration_s": 1, "altitude_m": "high"}]})",
         "line 1, timeline[0].altitude_m: must be a number"},
        {R"({"profile": "", "timeline": [{"type": "hold"}]})",
         "line 1, profile: must be a profile name or path of 1 to 4096 bytes"},
        {R"({"profile": ")" + std::string(4097, 'p') + R"(", "timeline": [{"type": "hold"}]})",
         "line 1, profile: must be a profile name or path of 1 to 4096 bytes"},
        {R"({"profile": "a\u0000b", "timeline": [{"type": "hold"}]})",
         "line 1, profile: must be a profile name or path of 1 to 4096 bytes"},
        {R"({"profile": 7, "timeline": [{"type": "hold"}]})", "line 1, profile: must be a string"},
        {R"({"noise": {"pressure": {"bias": [1, 2, 3]}}, "timeline": [{"type": "hold"}]})",
         "line 1, noise.pressure.bias: must be a number"},
        {R"({"noise": {"hinge_angle": {"white_sd": -1}}, "timeline": [{"type": "hold"}]})",
         "line 1, noise.hinge_angle.white_sd: must lie in"},
    };
    for (const auto& [doc, want] : kCases) {
        SCOPED_TRACE(doc.substr(0, 200));
        const std::string got = ErrorOf(doc);
        EXPECT_EQ(got.rfind(want, 0), 0u) << got;
    }
    // The limits themselves, a ramp on a replay-free segment of any kind, and a profile path.
    const auto sc = ParseOrFail(R"({"profile": "/data/p.json", "timeline": [
        {"type": "hold", "altitude_m": -500, "hinge_deg": 0, "proximity_cm": 0, "duration_s": 1},
        {"type": "handheld", "climb_to_m": 9000, "fold_to_deg": 360, "proximity_cm": 1e4, "duration_s": 1}]})");
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->profile, "/data/p.json");
    EXPECT_EQ(ParseOrFail(R"({"timeline": [{"type": "hold"}]})")->profile, "");
}

// Values at segment boundaries (a segment's own value from its start), during ramps, carried
// on, and past the end of a one-shot timeline; a loop starts each pass from the defaults.
TEST(ScenarioWorld, SegmentsSetRampAndCarryTheWorld) {
    const char* doc = R"({"timeline": [
        {"type": "hold", "duration_s": 2},
        {"type": "walk", "altitude_m": 30, "proximity_cm": 1, "duration_s": 2},
        {"type": "walk", "climb_to_m": 42, "hinge_deg": 90, "duration_s": 4},
        {"type": "hold", "fold_to_deg": 0, "proximity_cm": 8, "duration_s": 2},
        {"type": "hold", "duration_s": 1}]})";
    const struct {
        double t, altitude, hinge, proximity;
    } kCases[] = {
        {0.0, 0.0, 180.0, Surroundings::kFar},    {1.999, 0.0, 180.0, Surroundings::kFar},
        {2.0, 30.0, 180.0, 1.0},                  {3.999, 30.0, 180.0, 1.0},
        {4.0, 30.0, 90.0, 1.0},                   {5.0, 33.0, 90.0, 1.0},
        {7.0, 39.0, 90.0, 1.0},                   {8.0, 42.0, 90.0, 8.0},
        {9.0, 42.0, 45.0, 8.0},                   {10.0, 42.0, 0.0, 8.0},
        {11.0, 42.0, 0.0, 8.0},                   {500.0, 42.0, 0.0, 8.0},
    };
    ScenarioSource once(ParseOrFail(doc), 1);
    std::string looped = doc;
    looped.insert(1, "\"loop\": true, ");
    ScenarioSource loop(ParseOrFail(looped), 1);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.t);
        const Surroundings w = once.surroundings(c.t);
        EXPECT_NEAR(w.altitude_m, c.altitude, 1e-9);
        EXPECT_NEAR(w.hinge_deg, c.hinge, 1e-9);
        EXPECT_EQ(w.proximity_cm, c.proximity);
        EXPECT_EQ(w.step_count, 0u);  // the counter's user fills it
        ASSERT_TRUE(w.pressure_hpa.has_value());
        EXPECT_EQ(*w.pressure_hpa, pressure_at(w.altitude_m));
        if (c.t < 11.0) {  // the second pass is the first again
            const Surroundings l = loop.surroundings(c.t + 11.0);
            EXPECT_NEAR(l.altitude_m, c.altitude, 1e-9);
            EXPECT_NEAR(l.hinge_deg, c.hinge, 1e-9);
            EXPECT_EQ(l.proximity_cm, c.proximity);
        }
    }
    // A ramp ends exactly on its value, so the next segment carries it unrounded.
    EXPECT_EQ(once.surroundings(8.0).altitude_m, 42.0);
    EXPECT_EQ(once.surroundings(7.999999).hinge_deg, 90.0);
    // Climbing lowers the pressure the standard atmosphere gives (about 0.12 hPa a metre here).
    EXPECT_NEAR(*once.surroundings(4.0).pressure_hpa - *once.surroundings(8.0).pressure_hpa,
                standard_pressure_hpa(30) - standard_pressure_hpa(42), 1e-4);
}

TEST(ScenarioWorld, SixtySecondWalkTakesItsGaitsSteps) {
    ScenarioSource walk(LoadExample(std::filesystem::path(QELVO_SCENARIO_DIR) / "walk-60s.json"), 1);
    // 1 s of holding, then 60 s at 1.8 steps a second.
    const uint64_t steps = walk.steps_by(1000.0);
    EXPECT_NEAR(static_cast<double>(steps), 108.0, 1.0);
    EXPECT_EQ(walk.steps_by(0.999), 0u);
    ASSERT_TRUE(walk.step_time(steps).has_value());
    EXPECT_LT(*walk.step_time(steps), 61.0);
    EXPECT_FALSE(walk.step_time(steps + 1).has_value());
    for (uint64_t n = 1; n <= steps; ++n) EXPECT_EQ(walk.steps_by(*walk.step_time(n)), n) << n;
    EXPECT_EQ(HandheldSource(1).steps_by(60.0), 0u);
    EXPECT_FALSE(HandheldSource(1).significant_motion_after(0.0).has_value());
}

// Significant motion at or after t: the first step at least 3 s into its walk segment, so a
// sensor activated mid-walk still fires, and nothing once no walk is left.
TEST(ScenarioWorld, SignificantMotionAfterAnyMoment) {
    ScenarioSource once(ParseOrFail(R"({"timeline": [{"type": "hold", "duration_s": 4},
        {"type": "walk", "step_hz": 2, "duration_s": 60}, {"type": "hold", "duration_s": 5},
        {"type": "walk", "step_hz": 1, "duration_s": 10}]})"), 1);
    ScenarioSource loop(ParseOrFail(R"({"loop": true, "timeline": [{"type": "hold", "duration_s": 4},
        {"type": "walk", "step_hz": 2, "duration_s": 10}]})"), 1);
    ScenarioSource open(ParseOrFail(R"({"timeline": [{"type": "walk", "step_hz": 2}]})"), 1);
    const struct {
        ScenarioSource* source;
        double t;
        double want;  // NaN: none
    } kCases[] = {
        {&once, 0.0, 7.125},    // 3.125 s into the first walk
        {&once, 7.125, 7.125},  // at a step: that step
        {&once, 7.2, 7.625},    // mid-walk: the next step
        {&once, 30.0, 30.125},  {&once, 63.6, 63.625},  // the first walk's last step
        {&once, 63.9, 72.25},   // the second walk: 3.25 s in, at 1 step a second
        {&once, 64.0, 72.25},
        {&once, 74.0, 74.25},   {&once, 78.5, NAN},  // past its last step (78.25)
        {&loop, 0.0, 7.125},    {&loop, 13.9, 21.125},  // the next pass's
        {&loop, 1e6 + 0.2, 1e6 + 0.625},  // pass 71428 begins at 999992: 8.625 into it
        {&open, 1e5, 1e5 + 0.125},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "t=" << c.t);
        const auto at = c.source->significant_motion_after(c.t);
        if (std::isnan(c.want)) {
            EXPECT_FALSE(at.has_value()) << *at;
            continue;
        }
        ASSERT_TRUE(at.has_value());
        EXPECT_NEAR(*at, c.want, 1e-6);
        EXPECT_GE(*at, c.t);
        // It is a step: the moment step_time gives that step.
        const uint64_t n = c.source->steps_by(*at);
        EXPECT_EQ(c.source->step_time(n), at);
    }
}

// Noise on one sensor changes that sensor (and its uncalibrated twin, the same part) and no other
// sensor of the profile, bit for bit: every key against every sensor of the foldable (the phone
// and its hinge). The world and the field are asked in either order of sample and surroundings.
TEST(ScenarioWorld, NoiseOnOneSensorLeavesEveryOtherSensorAlone) {
    Result<profile::DeviceProfile> device = profile::load_profile("foldable", QELVO_PROFILE_DIR);
    ASSERT_TRUE(device) << device.error().message;
    const profile::ProfileSampler sampler(*device, 7);
    const std::string timeline = R"("timeline": [
        {"type": "hold", "pose": {"azimuth_deg": 30, "pitch_deg": -35}, "altitude_m": 20, "duration_s": 1},
        {"type": "walk", "climb_to_m": 26, "fold_to_deg": 30, "proximity_cm": 2, "duration_s": 4},
        {"type": "rotate", "by_deg": 120, "axis": "x", "duration_s": 2}, {"type": "handheld", "duration_s": 3}]})";
    const struct {
        const char* key;
        std::vector<SensorType> changes;
    } kCases[] = {
        {"accelerometer", {SensorType::ACCELEROMETER, SensorType::ACCELEROMETER_UNCALIBRATED}},
        {"gyroscope", {SensorType::GYROSCOPE, SensorType::GYROSCOPE_UNCALIBRATED}},
        {"magnetometer", {SensorType::MAGNETIC_FIELD, SensorType::MAGNETIC_FIELD_UNCALIBRATED}},
        {"gravity", {SensorType::GRAVITY}},
        {"linear_acceleration", {SensorType::LINEAR_ACCELERATION}},
        {"light", {SensorType::LIGHT}},
        {"pressure", {SensorType::PRESSURE}},
        {"hinge_angle", {SensorType::HINGE_ANGLE}},
    };
    ASSERT_EQ(std::size(kCases), kNoisySensorCount);
    const auto readings = [&](const std::string& doc, bool world_first) {
        ScenarioSource source(ParseOrFail(doc), 3);
        std::vector<std::vector<profile::SensorReading>> out;
        for (int i = 0; i <= 110; ++i) {
            const double t = i * 0.1;
            Surroundings around;
            MotionSample motion;
            if (world_first) {
                around = source.surroundings(t);
                motion = source.sample(t);
            } else {
                motion = source.sample(t);
                around = source.surroundings(t);
            }
            around.step_count = source.steps_by(t);
            out.emplace_back(device->sensors.size());
            sampler.sample(motion, t, around, out.back());
        }
        return out;
    };
    const auto clean = readings("{" + timeline, false);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        const size_t axes = kNoiseLimits[static_cast<size_t>(&c - kCases)].axes;
        const std::string bias = axes == 1 ? "1.5" : "[1.5, -1.5, 1.5]";
        const std::string doc = R"({"noise": {")" + std::string(c.key) +
                                R"(": {"white_sd": 0.5, "bias_walk_sd": 0.2, "bias": )" + bias +
                                "}}, " + timeline;
        for (const bool world_first : {false, true}) {
            const auto noisy = readings(doc, world_first);
            for (size_t k = 0; k < device->sensors.size(); ++k) {
                const profile::ProfileSensor& sensor = device->sensors[k];
                SCOPED_TRACE(sensor.name);
                bool differs = false;
                for (size_t i = 0; i < clean.size(); ++i) {
                    const auto& a = clean[i][k];
                    const auto& b = noisy[i][k];
                    for (size_t v = 0; v < a.count; ++v)
                        differs |= std::bit_cast<uint32_t>(a.values[v]) !=
                                   std::bit_cast<uint32_t>(b.values[v]);
                }
                const bool may = std::find(c.changes.begin(), c.changes.end(), sensor.type) !=
                                 c.changes.end();
                EXPECT_EQ(differs, may);
            }
        }
    }
}

}  // namespace
}  // namespace qelvo::testing
