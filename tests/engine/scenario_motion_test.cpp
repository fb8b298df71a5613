// Physical consistency of scenario motion: poses read back through the platform's formulas,
// gravity and accelerometer agree with the orientation, the gyroscope integrates to the path.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/device_params.h"
#include "engine/motion_model.h"
#include "tests/engine/scenario_fixture.h"

namespace qelvo::testing {

using namespace ::qelvo::scenario;
namespace {

using namespace testing;

// Standard gravity in m/s²; every gravity check below scales a row of the rotation matrix by it,
// so the scenario must use the same constant.
constexpr double kG = 9.80665;

// Azimuth, pitch, roll in degrees, away from pitch ±90 where azimuth and roll are not separable.
struct PoseCase {
    double azimuth, pitch, roll;
};
// The poses cover zero, each angle on its own, the wrap edges (roll -179.5, azimuth 179.9), pitch
// half a degree from 90, and non-round values, so the 0.01° read-back tests the formulas close to
// their wrapping and singular limits.
constexpr PoseCase kPoses[] = {
    {0, 0, 0},      {30, 0, 0},     {-150, 20, 0},   {0, -60, 0},      {0, 0, 90},
    {0, 0, -179.5}, {45, 89.5, 30}, {-90, -45, 135}, {179.9, 10, -10}, {12.34, -56.78, 90.12}};

// Each pose becomes a one-segment, open-ended hold built as text, sampled at t = 3 s, and read
// back through pose_of.
TEST(ScenarioPose, HeldPoseReadsBackThroughThePlatformFormulas) {
    for (const PoseCase& c : kPoses) {
        // The loop has no other way to show which pose failed, so the three angles are attached to
        // every failure message.
        SCOPED_TRACE(::testing::Message() << c.azimuth << " " << c.pitch << " " << c.roll);
        // std::to_string prints six decimals, so 12.34 becomes "12.340000", which JSON reads as
        // the same number; the document therefore carries each angle exactly.
        const std::string text = R"({"timeline": [{"type": "hold", "pose": {"azimuth_deg": )" +
                                 std::to_string(c.azimuth) + R"(, "pitch_deg": )" +
                                 std::to_string(c.pitch) + R"(, "roll_deg": )" +
                                 std::to_string(c.roll) + "}}]}";
        // The second argument is the caller's seed.
        ScenarioSource source(ParseOrFail(text), 1);
        const MotionSample s = source.sample(3.0);
        const Pose p = pose_of(QuatOf(s));
        EXPECT_NEAR(Deg(p.azimuth), c.azimuth, 0.01);
        EXPECT_NEAR(Deg(p.pitch), c.pitch, 0.01);
        EXPECT_NEAR(Deg(p.roll), c.roll, 0.01);
        // Gravity in the device frame is g times the last row of R.
        const auto R = rotation_matrix(QuatOf(s));
        // R[6 + k] is the last row of a row-major 3×3 matrix. For the flat pose R[8] is 1, so
        // gravity z comes out as kG and x and y come out as 0.
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(s.gravity[k], kG * R[6 + k], 1e-5);
        // At rest.
        EXPECT_EQ(s.gyro, (std::array<float, 3>{}));
        EXPECT_EQ(s.linear_accel, (std::array<float, 3>{}));
    }
}

// A hold with no pose is the default orientation: screen up, so all of gravity lies on +z.
TEST(ScenarioPose, FlatOnTheTableReadsGravityUpTheScreenNormal) {
    ScenarioSource source(ParseOrFail(R"({"timeline": [{"type": "hold"}]})"), 1);
    // Any t inside the open-ended hold would do; 0.5 s is early in it.
    const MotionSample s = source.sample(0.5);
    EXPECT_NEAR(s.gravity[0], 0.0, 1e-6);
    EXPECT_NEAR(s.gravity[1], 0.0, 1e-6);
    EXPECT_NEAR(s.gravity[2], kG, 1e-5);
    // Field: north and down; the device's y points north.
    EXPECT_GT(s.mag[1], 0.0f);
    EXPECT_LT(s.mag[2], 0.0f);
    EXPECT_NEAR(s.mag[0], 0.0, 1e-5);
}

// Every example, sampled every 10 ms over its first pass: unit quaternion, accelerometer equal to
// gravity + linear acceleration in float, each commanded pose read back at the end of the
// segment that commands it, and no jump in orientation from one segment to the next.
TEST(ScenarioExamples, ConsistentByConstruction) {
    // Each shipped example is checked on its own, and the file name is traced so a failure points
    // at that example.
    for (const auto& path : ExampleFiles()) {
        SCOPED_TRACE(path.filename().string());
        const auto sc = LoadExample(path);
        ASSERT_NE(sc, nullptr);
        ScenarioSource source(sc, 7);
        // A scenario whose length is not finite is sampled over its first 12 s instead.
        const double end = std::isfinite(source.length_s()) ? source.length_s() : 12.0;
        // t is recomputed from i on every step rather than summed, so rounding does not build up
        // over a thousand or more samples.
        for (int i = 0; i * 0.01 <= end; ++i) {
            const double t = i * 0.01;
            const MotionSample s = source.sample(t);
            const Quat q = QuatOf(s);
            ASSERT_NEAR(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w), 1.0, 1e-6) << t;
            // An exact float comparison: accel must equal the float sum of the two fields exactly,
            // so computing it any other way, such as in double and then rounded, can fail.
            for (size_t k = 0; k < 3; ++k)
                ASSERT_EQ(s.accel[k], s.gravity[k] + s.linear_accel[k]) << t;
        }
        for (size_t i = 0; i < sc->timeline.size(); ++i) {
            const Segment& seg = sc->timeline[i];
            SCOPED_TRACE(i);
            const double begin = source.segment_begin_s(i);
            // Handheld segments are left out of the continuity check, because the handheld model
            // runs from its own time (see ScenarioHandheld) and not from the orientation the
            // previous segment left.
            if (i > 0 && seg.kind != SegmentKind::handheld) {
                // std::nextafter(begin, 0.0) is the largest double below begin, the last instant
                // of the previous segment; for begin 2.0 that is about 2.0 − 4.4e-16.
                const MotionSample before = source.sample(std::nextafter(begin, 0.0));
                const MotionSample at = source.sample(begin);
                EXPECT_LT(AngleBetweenDeg(QuatOf(before), QuatOf(at)), 1e-3);
            }
            if (!seg.pose) continue;
            const double when =
                std::isfinite(seg.duration_s) ? begin + seg.duration_s * 0.999999 : begin + 1;
            const Pose got = pose_of(QuatOf(source.sample(when)));
            // Both sides pass through pose_of, so conventions such as the azimuth range are the
            // same on each and a wrap from 180 to -180 cannot cause a false failure.
            const Pose want = pose_of(*seg.pose);
            EXPECT_NEAR(Deg(got.azimuth), Deg(want.azimuth), 0.01);
            EXPECT_NEAR(Deg(got.pitch), Deg(want.pitch), 0.01);
            EXPECT_NEAR(Deg(got.roll), Deg(want.roll), 0.01);
        }
    }
}

// Integrating the gyroscope over a rotate from its start orientation lands on its end.
TEST(ScenarioRotate, GyroscopeIntegratesToTheOrientationChange) {
    // The four cases are an absolute target pose, a device-frame axis, a world-frame axis that is
    // not unit length with a negative angle, and more than a full turn about a named negative
    // axis.
    const char* kCases[] = {
        R"({"type": "rotate", "to": {"azimuth_deg": 120, "pitch_deg": -30, "roll_deg": 45}, "duration_s": 2})",
        R"({"type": "rotate", "by_deg": 90, "axis": "z", "frame": "device", "duration_s": 1.5})",
        R"({"type": "rotate", "by_deg": -60, "axis": [1, 1, 0], "frame": "world", "duration_s": 0.7})",
        R"({"type": "rotate", "by_deg": 450, "axis": "-y", "duration_s": 3})",
    };
    for (const char* rotate : kCases) {
        SCOPED_TRACE(rotate);
        // A 1 s hold with a non-trivial pose comes first, so the rotate starts at t = 1 from a
        // known tilted orientation. The open hold after it gives the rotate a defined end.
        const std::string text =
            R"({"timeline": [{"type": "hold", "pose": {"azimuth_deg": 10, "pitch_deg": -40, "roll_deg": 5}, "duration_s": 1}, )" +
            std::string(rotate) + R"(, {"type": "hold"}]})";
        const auto sc = ParseOrFail(text);
        ASSERT_NE(sc, nullptr);
        ScenarioSource source(sc, 1);
        const double begin = source.segment_begin_s(1);
        const double duration = sc->timeline[1].duration_s;
        Quat q = QuatOf(source.sample(begin));
        // With 4000 midpoint steps, dt is 0.5 ms for the 2 s case and 0.175 ms for the 0.7 s case.
        const int steps = 4000;
        const double dt = duration / steps;
        for (int i = 0; i < steps; ++i) {
            // Each step uses the rate at its midpoint, (i + 0.5)·dt, which makes the integration
            // second order in dt.
            const MotionSample s = source.sample(begin + (i + 0.5) * dt);
            const Vec3 w{s.gyro[0], s.gyro[1], s.gyro[2]};
            const double rate = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
            // A zero rate is skipped because normalising its axis would divide by zero.
            if (rate > 0.0)
                q = normalised(
                    multiply(q, axis_angle({w.x / rate, w.y / rate, w.z / rate}, rate * dt)));
        }
        const Quat end = QuatOf(source.sample(begin + duration));
        EXPECT_LT(AngleBetweenDeg(q, end), 0.5);
        // Starts and ends at rest.
        EXPECT_EQ(source.sample(begin).gyro, (std::array<float, 3>{}));
        EXPECT_EQ(source.sample(begin + duration).gyro, (std::array<float, 3>{}));
    }
}

TEST(ScenarioHandheld, ReproducesTheModelAtItsOwnTime) {
    // The parameters drawn for 5489 must be the ones the scenario's handheld segment uses when the
    // document names that seed.
    const DeviceParams params = draw_device_params(5489u);
    ScenarioSource alone(ParseOrFail(R"({"seed": 5489, "timeline": [{"type": "handheld"}]})"), 1);
    EXPECT_EQ(alone.seed(), 5489u);
    ScenarioSource after_hold(
        ParseOrFail(
            R"({"seed": 5489, "timeline": [{"type": "hold", "duration_s": 2}, {"type": "handheld"}]})"),
        1);
    // The times run from zero to a full day. The after_hold case writes (2.0 + t) - 2.0 out in
    // full, because the source subtracts the segment's start; for t = 0.02 that gives
    // 0.02000000000000001 and not 0.02, and the samples must match bit for bit.
    for (const double t : {0.0, 0.02, 1.0, 17.3, 600.125, 86400.5}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(alone.sample(t), compute_motion_sample(params, t));
        EXPECT_EQ(after_hold.sample(2.0 + t), compute_motion_sample(params, (2.0 + t) - 2.0));
    }
    // Without a seed of its own, the scenario takes the caller's.
    ScenarioSource unseeded(ParseOrFail(R"({"timeline": [{"type": "handheld"}]})"), 5489u);
    EXPECT_EQ(unseeded.sample(3.5), compute_motion_sample(params, 3.5));
}

TEST(ScenarioTimeline, LoopRepeatsAndAOneShotRestsAtItsEnd) {
    const auto sc =
        LoadExample(std::filesystem::path(QELVO_SCENARIO_DIR) / "portrait-landscape.json");
    ASSERT_NE(sc, nullptr);
    ScenarioSource source(sc, 1);
    // A length of exactly 9.0 s means one period; two samples a period apart must be identical,
    // not merely close.
    ASSERT_DOUBLE_EQ(source.length_s(), 9.0);
    EXPECT_EQ(source.sample(2.75), source.sample(2.75 + 9.0));

    // shake.json is sampled at 100 s, far past its length, where a one-shot scenario must be at
    // rest in the orientation it ended with.
    ScenarioSource shake(LoadExample(std::filesystem::path(QELVO_SCENARIO_DIR) / "shake.json"), 1);
    const MotionSample after = shake.sample(100.0);
    EXPECT_EQ(after.gyro, (std::array<float, 3>{}));
    EXPECT_EQ(after.linear_accel, (std::array<float, 3>{}));
    EXPECT_LT(AngleBetweenDeg(QuatOf(after), QuatOf(shake.sample(shake.length_s()))), 1e-6);
}

}  // namespace
}  // namespace qelvo::testing
