/*
 * Checks compute_motion_sample in four ways: against printed reference values for the device drawn
 * from seed 5489 at three times, pitch and roll clamping at ±35° and ±28° under long drift, a
 * negative yaw drift showing as a negative heading in the quaternion, and bounds and identities
 * over forty seeds and six times. Reference values are strings compared through EXPECT_ROUNDS_TO,
 * so the digits printed in each set how closely it must match. Where floats are compared with
 * EXPECT_EQ, the expected value is built in float from the same constants and operations.
 */
#include "engine/motion_model.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/device_params.h"
#include "tests/engine/printed_digits.h"

namespace qelvo::testing {
namespace {

// Float constants, so expected values derived from them stay in float like the sample components;
// kDegToRad is π/180 in float.
constexpr float kG = 9.80665f;
constexpr float kDegToRad = 0.0174532924f;

// One reference time, each component kept as its printed decimal so its digit count sets the
// tolerance.
struct Reference {
    double t;
    std::vector<std::string> accel, gravity, linear_accel, gyro, mag, quat;
    std::string light_lux;
};

void ExpectVector(const char* what, const float* actual, const std::vector<std::string>& printed) {
    // Iterates over the printed entries, so `actual` must hold at least that many floats: three
    // for vectors, four for the quaternion.
    for (size_t i = 0; i < printed.size(); ++i) {
        SCOPED_TRACE(std::string(what) + "[" + std::to_string(i) + "]");
        EXPECT_ROUNDS_TO(actual[i], printed[i]);
    }
}

TEST(ComputeMotionSample, Seed5489ReferenceTimes) {
    const Reference kTimes[] = {
        {0,
         {"1.0348", "1.1311", "9.6898"},
         {"1.0366", "1.0991", "9.6903"},
         {"-0.0018525", "0.031970", "-0.00050660"},
         {"0.0037736", "-0.0023445", "0.0011601"},
         {"37.912", "11.700", "-38.343"},
         {"0.018867", "-0.074687", "0.53332", "-0.84240"},
         "320.00"},
        {10,
         {"0.83765", "1.0539", "9.6915"},
         {"0.87693", "1.0212", "9.7143"},
         {"-0.039282", "0.032685", "-0.022783"},
         {"0.0078313", "0.0066533", "-0.0046819"},
         {"38.293", "11.647", "-38.280"},
         {"0.017936", "-0.066250", "0.55910", "-0.82625"},
         "341.39"},
        {1000,
         {"2.5908", "2.5200", "9.1515"},
         {"2.6051", "2.4990", "9.1422"},
         {"-0.014346", "0.020956", "0.0092993"},
         {"-0.013376", "-0.0014311", "0.0063728"},
         {"38.447", "11.249", "-38.296"},
         {"0.049923", "-0.17716", "0.44662", "-0.87559"},
         "318.94"},
    };
    // Drawn once and evaluated at every reference time.
    const DeviceParams params = draw_device_params(5489u);
    for (const Reference& r : kTimes) {
        SCOPED_TRACE("t = " + std::to_string(r.t));
        const MotionSample s = compute_motion_sample(params, r.t);
        ExpectVector("accel", s.accel.data(), r.accel);
        ExpectVector("gravity", s.gravity.data(), r.gravity);
        ExpectVector("linear_accel", s.linear_accel.data(), r.linear_accel);
        ExpectVector("gyro", s.gyro.data(), r.gyro);
        ExpectVector("mag", s.mag.data(), r.mag);
        ExpectVector("quat", s.quat.data(), r.quat);
        EXPECT_ROUNDS_TO(s.light_lux, r.light_lux);
    }
}

TEST(ComputeMotionSample, PitchAndRollStopAtTheirLimits) {
    // After 30 days a drift of +-0.005 deg/s has pushed pitch and roll far past their limits.
    constexpr double k30Days = 2.592e6;
    // 30 days is 2.592e6 s; at 0.005 °/s that is 12960° of drift, so only the clamp can hold pitch
    // at 35° and roll at 28°, tried in both signs.
    const struct {
        float drift;
        float pitch_deg, roll_deg;
    } kCases[] = {{0.005f, 35.0f, 28.0f}, {-0.005f, -35.0f, -28.0f}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.drift);
        DeviceParams p = draw_device_params(5489u);
        p.pitch_drift_dps = c.drift;
        p.roll_drift_dps = c.drift;
        const MotionSample s = compute_motion_sample(p, k30Days);
        const float pitch = c.pitch_deg * kDegToRad;
        const float roll = c.roll_deg * kDegToRad;
        // Exact equality: gravity is g·sin(roll) along x, -g·sin(pitch) along y and
        // g·cos(pitch)·cos(roll) along z, each formed in float exactly this way.
        EXPECT_EQ(s.gravity[0], std::sin(roll) * kG);
        EXPECT_EQ(s.gravity[1], std::sin(pitch) * -kG);
        EXPECT_EQ(s.gravity[2], (std::cos(pitch) * std::cos(roll)) * kG);
    }
}

// A device with no sway or wobble, resting flat: only the heading moves.
DeviceParams FlatDevice(float yaw_base_deg, float yaw_drift_dps) {
    DeviceParams p;  // zero frequencies and phases: every sway term is its value at 0
    p.yaw_base_deg = yaw_base_deg;
    p.yaw_drift_dps = yaw_drift_dps;
    p.pitch_base_deg = -0.55f;  // cancels 0.55 * cos(0)
    p.roll_base_deg = -0.9f;    // cancels 0.9 * cos(0)
    return p;
}

TEST(ComputeMotionSample, NegativeDriftGivesNegativeHeadings) {
    // yaw = fmodf(tf * drift + base + 360, 360): it keeps the sign of the sum, so the quaternion
    // follows the negative heading rather than the equivalent positive one (opposite sign).
    const struct {
        double t;
        float heading_deg;
    } kCases[] = {{0, 10.0f}, {20000, 10.0f}, {30000, -170.0f}};
    // Heading starts at 10° and loses 0.018° a second: at 20000 s that gives 10 − 360 + 360 = 10°,
    // at 30000 s 10 − 540 + 360 = −170°, which fmodf leaves negative.
    const DeviceParams p = FlatDevice(10.0f, -0.018f);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.t);
        const MotionSample s = compute_motion_sample(p, c.t);
        EXPECT_EQ(s.gravity[0], 0.0f);
        // Float == treats -0.0f and 0.0f as equal, so the sign of this zero is not checked.
        EXPECT_EQ(s.gravity[1], -0.0f);
        EXPECT_EQ(s.gravity[2], kG);
        // A heading about z alone gives the quaternion (0, 0, sin h/2, cos h/2); for −170° the
        // half angle is −85°, so the z component is negative.
        const float half = c.heading_deg * kDegToRad * 0.5f;
        EXPECT_EQ(s.quat[0], 0.0f);
        EXPECT_EQ(s.quat[1], 0.0f);
        EXPECT_NEAR(s.quat[2], std::sin(half), 1e-4);
        EXPECT_NEAR(s.quat[3], std::cos(half), 1e-4);
    }
}

TEST(ComputeMotionSample, InvariantsAcrossDevicesAndTimes) {
    // Bounds follow from the clamp limits: |gravity x| ≤ g·sin 28° and |gravity y| ≤ g·sin 35°.
    const float max_gx = std::sin(28.0f * kDegToRad) * kG;
    const float max_gy = std::sin(35.0f * kDegToRad) * kG;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const DeviceParams p = draw_device_params(seed);
        // Times run from zero to 1e8 s, well past the 30 days at which drift already pins the
        // limits.
        for (double t : {0.0, 0.02, 977.5, 86400.0, 2.592e6, 1e8}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " t " + std::to_string(t));
            const MotionSample s = compute_motion_sample(p, t);
            EXPECT_LE(std::fabs(s.gravity[0]), max_gx);
            EXPECT_LE(std::fabs(s.gravity[1]), max_gy);
            EXPECT_GT(s.gravity[2], 0.0f);
            // accel must be exactly gravity plus linear_accel; the z line swaps the operands,
            // which float addition allows since it is commutative.
            EXPECT_EQ(s.accel[0], s.gravity[0] + s.linear_accel[0]);
            EXPECT_EQ(s.accel[1], s.gravity[1] + s.linear_accel[1]);
            EXPECT_EQ(s.accel[2], s.linear_accel[2] + s.gravity[2]);
            const double norm =
                std::hypot(std::hypot(s.quat[0], s.quat[1]), std::hypot(s.quat[2], s.quat[3]));
            EXPECT_NEAR(norm, 1.0, 1e-5);
            // Light stays within 296 to 344 lux for every seed and time.
            EXPECT_GE(s.light_lux, 296.0f);
            EXPECT_LE(s.light_lux, 344.0f);
        }
    }
}

}  // namespace
}  // namespace qelvo::testing
