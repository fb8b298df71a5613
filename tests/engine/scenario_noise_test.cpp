// Seeded noise: its statistics, and that every value is a function of (scenario, seed, t).
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scenario/noise.h"
#include "tests/engine/scenario_fixture.h"
#include "tests/support/allocation_counter.h"

namespace qelvo::testing {

using namespace ::qelvo::scenario;
namespace {

using namespace testing;

// Holds the mean and the sample standard deviation of one series of differences.
struct Stats {
    double mean = 0.0;
    double sd = 0.0;
};

// Takes two passes: the mean first, then squared deviations from it divided by n − 1. For {1, 3}
// the mean is 2 and sd = √(2 / 1) ≈ 1.414. It needs at least two values.
Stats StatsOf(const std::vector<double>& v) {
    Stats s;
    for (const double x : v) s.mean += x;
    s.mean /= static_cast<double>(v.size());
    for (const double x : v) s.sd += (x - s.mean) * (x - s.mean);
    s.sd = std::sqrt(s.sd / static_cast<double>(v.size() - 1));
    return s;
}

// Keeps a sample from being optimised away.
volatile float g_sink = 0.0f;
// A write to the volatile g_sink cannot be dropped, so the sample that feeds it must really be
// computed.
void Sink(const MotionSample& s) { g_sink = s.accel[0] + s.light_lux; }

// One open-ended hold with no noise, the clean reference that noisy samples are measured against.
constexpr char kFlat[] = R"({"timeline": [{"type": "hold"}]})";

// White noise and constant bias over 10,000 samples at 100 Hz, per sensor and axis: mean and
// standard deviation of (noisy - clean) within 5 % of the configured values.
TEST(ScenarioNoise, WhiteNoiseAndBiasHaveTheirConfiguredStatistics) {
    // The clean and noisy documents share one timeline, so the noisy minus clean difference is the
    // noise alone. The noisy document's own seed, 99, takes the place of the 1 passed to its
    // source.
    const auto clean = ParseOrFail(kFlat);
    const auto noisy = ParseOrFail(R"({"seed": 99, "noise": {
        "accelerometer": {"white_sd": 0.5, "bias": [1.0, -2.0, 0.5]},
        "gyroscope": {"white_sd": 0.01, "bias": [0.2, 0.3, -0.25]},
        "magnetometer": {"white_sd": 2.0, "bias": [10, -20, 30]},
        "gravity": {"white_sd": 0.05, "bias": [0.5, 0.5, 0.5]},
        "linear_acceleration": {"white_sd": 0.1, "bias": [1, 1, -1]},
        "light": {"white_sd": 20, "bias": 200}},
        "timeline": [{"type": "hold"}]})");
    ASSERT_NE(noisy, nullptr);
    ScenarioSource a(clean, 1), b(noisy, 1);
    constexpr int kSamples = 10000;
    // The vectors are sized for every noisy sensor at three axes each; only the slots of the first
    // kMotionNoisyCount sensors are filled, and light uses only its first slot.
    std::vector<std::vector<double>> diffs(kNoisySensorCount * 3);
    for (int i = 0; i < kSamples; ++i) {
        const double t = i * 0.01;
        const MotionSample x = a.sample(t), y = b.sample(t);
        // The pairs must follow the NoisySensor order, because index s also selects noise[s] and
        // kNoiseLimits[s].
        const std::array<std::pair<const float*, const float*>, kMotionNoisyCount> pairs = {
            {{x.accel.data(), y.accel.data()},
             {x.gyro.data(), y.gyro.data()},
             {x.mag.data(), y.mag.data()},
             {x.gravity.data(), y.gravity.data()},
             {x.linear_accel.data(), y.linear_accel.data()},
             {&x.light_lux, &y.light_lux}}};
        // kNoiseLimits[s].axes limits the loop to the sensor's real components, so light's single
        // float is never read past its end.
        for (size_t s = 0; s < kMotionNoisyCount; ++s)
            for (size_t k = 0; k < kNoiseLimits[s].axes; ++k)
                diffs[s * 3 + k].push_back(static_cast<double>(pairs[s].second[k]) -
                                           pairs[s].first[k]);
    }
    for (size_t s = 0; s < kMotionNoisyCount; ++s) {
        const NoiseSpec& spec = noisy->noise[s];
        for (size_t k = 0; k < kNoiseLimits[s].axes; ++k) {
            SCOPED_TRACE(std::string(kNoiseLimits[s].name) + "[" + std::to_string(k) + "]");
            const Stats st = StatsOf(diffs[s * 3 + k]);
            // The tolerance is 5 % of each bias. For the accelerometer's z bias of 0.5 that is
            // 0.025, while the standard error of the mean with sd 0.5 over 10,000 samples is 0.5 /
            // 100 = 0.005.
            EXPECT_NEAR(st.mean, spec.bias[k], 0.05 * std::fabs(spec.bias[k]));
            EXPECT_NEAR(st.sd, spec.white_sd, 0.05 * spec.white_sd);
        }
    }
}

// The walk's spread over many seeds grows as sd * sqrt(t), and it only moves on its grid.
TEST(ScenarioNoise, BiasRandomWalkSpreadsWithTheSquareRootOfTime) {
    // The walk is set at 0.1 per √s and steps every 0.5 s. There is no white noise, and the clean
    // gyroscope is zero in a hold, so gyro[0] is the walk alone.
    const auto sc =
        ParseOrFail(R"({"noise": {"gyroscope": {"bias_walk_sd": 0.1, "bias_walk_step_s": 0.5}},
                                    "timeline": [{"type": "hold"}]})");
    ASSERT_NE(sc, nullptr);
    std::vector<double> at100;
    // Each of the 2000 seeds gives an independent walk, and together they give the spread at one
    // instant.
    for (uint32_t seed = 0; seed < 2000; ++seed) {
        ScenarioSource s(sc, seed);
        // At 100.2 s, 200 steps of 0.5 s have been taken. Each step adds 0.1 × √0.5, so the spread
        // is 0.1 × √100 = 1.0.
        at100.push_back(s.sample(100.2).gyro[0]);
        // 100.0 and 100.4 lie in the same 0.5 s cell, [100.0, 100.5), so the walk must give the
        // same value at both.
        ASSERT_EQ(s.sample(100.0).gyro[0], s.sample(100.4).gyro[0]);
    }
    const Stats st = StatsOf(at100);
    // The mean tolerance of 0.05 is over twice the standard error 1 / √2000 ≈ 0.022.
    EXPECT_NEAR(st.mean, 0.0, 0.05);
    EXPECT_NEAR(st.sd, 1.0, 0.05);
}

// A sample depends on t alone: the same t gives the same floats whatever was asked before, and in
// a fresh source; the seed changes them.
TEST(ScenarioNoise, SamplesAreAFunctionOfSeedAndTime) {
    // Five seconds of walking then an open hold, with accelerometer and light bias walks; the
    // light is quantised, so the outputs must also round the same way each time.
    const auto sc = ParseOrFail(R"({"noise": {
        "accelerometer": {"white_sd": 0.2, "bias_walk_sd": 0.05, "bias_walk_step_s": 0.25},
        "light": {"white_sd": 5, "bias_walk_sd": 1, "quantise": true}},
        "timeline": [{"type": "walk", "duration_s": 5}, {"type": "hold"}]})");
    ASSERT_NE(sc, nullptr);
    ScenarioSource moving(sc, 42);
    std::vector<MotionSample> forward;
    for (int i = 0; i < 500; ++i) forward.push_back(moving.sample(i * 0.02));
    // The indices jump backwards and forwards, 499 then 3, to show that no state carried between
    // calls changes a sample. Each index is checked against a fresh source and against the source
    // already advanced.
    for (const int i : {499, 3, 250, 0, 498, 17}) {
        ScenarioSource fresh(sc, 42);
        EXPECT_EQ(fresh.sample(i * 0.02), forward[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(moving.sample(i * 0.02), forward[static_cast<size_t>(i)]) << i;
    }
    ScenarioSource other(sc, 43);
    // Seed 43 must change the accelerometer at t = 1.0, so the seed really reaches the noise.
    EXPECT_NE(other.sample(1.0).accel, forward[50].accel);
}

// apply_noise is called directly with axis 0 and its two trailing arguments at 0.0, so only bias,
// quantise and clip act on the input.
TEST(ScenarioNoise, QuantisationAndClipping) {
    struct Case {
        NoisySensor sensor;
        NoiseSpec spec;
        float in;
        float want;
    };
    // The cases check rounding to each sensor's step: 9.80665 to 9.81, -0.01234 to -0.012, 320.6
    // lux to 321. They check clipping after the bias is added: ±6000 stops at ±4912, and light
    // pushed below zero stops at 0. A bias alone adds exactly, 1 + 0.004 = 1.004.
    const Case kCases[] = {
        {NoisySensor::accelerometer, {.quantise = true}, 9.80665f, 9.81f},
        {NoisySensor::gyroscope, {.quantise = true}, -0.01234f, -0.012f},
        {NoisySensor::magnetometer, {.bias = {6000, 0, 0}, .clip = true}, 1.0f, 4912.0f},
        {NoisySensor::magnetometer, {.bias = {-6000, 0, 0}, .clip = true}, 1.0f, -4912.0f},
        {NoisySensor::light, {.bias = {-500, 0, 0}, .clip = true}, 320.0f, 0.0f},
        {NoisySensor::light, {.quantise = true}, 320.6f, 321.0f},
        {NoisySensor::gravity, {.bias = {0.004, 0, 0}}, 1.0f, 1.004f},
        // The world's truths: the shipped barometer's 0.01 hPa and 1100 hPa, the hinge's 1 and 360
        // degrees; neither reads below 0.
        {NoisySensor::pressure, {.quantise = true}, 1013.2549f, 1013.25f},
        {NoisySensor::pressure, {.bias = {-2000, 0, 0}, .clip = true}, 1013.25f, 0.0f},
        {NoisySensor::pressure, {.bias = {200, 0, 0}, .clip = true}, 1013.25f, 1100.0f},
        {NoisySensor::hinge_angle, {.quantise = true}, 44.6f, 45.0f},
        {NoisySensor::hinge_angle, {.bias = {-500, 0, 0}, .clip = true}, 10.0f, 0.0f},
        {NoisySensor::hinge_angle, {.bias = {500, 0, 0}, .clip = true}, 10.0f, 360.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(kNoiseLimits[static_cast<size_t>(c.sensor)].name);
        // EXPECT_FLOAT_EQ allows a few ulps, since bias and rounding may pass through double.
        EXPECT_FLOAT_EQ(apply_noise(c.spec, c.sensor, 0, c.in, 0.0, 0.0), c.want);
    }
    // Off: untouched, bit for bit.
    EXPECT_EQ(apply_noise(NoiseSpec{}, NoisySensor::accelerometer, 0, 0.1f, 0.0, 0.0), 0.1f);
}

// The pump samples on its own thread every cycle: no segment type and no noise may allocate,
// including the walk catching up after a jump in t.
TEST(ScenarioNoise, SamplingDoesNotAllocate) {
    // The trace is parsed inside the reader during scenario parsing, before counting starts, so
    // its allocations are not counted.
    const TraceReader reader = [](std::string_view, size_t) {
        return parse_trace("t,ax,ay,az,qx,qy,qz,qw\n0,1,2,3,0,0,0,1\n1,2,3,4,0,0,1,1\n");
    };
    // The looped timeline has every segment type and every noisy sensor set, so the sampling loop
    // runs through all of them.
    const auto sc = ParseOrFail(R"({"loop": true, "noise": {
        "accelerometer": {"white_sd": 0.1, "bias_walk_sd": 0.01, "quantise": true, "clip": true},
        "gyroscope": {"white_sd": 0.01, "bias_walk_sd": 0.001},
        "magnetometer": {"white_sd": 0.5}, "gravity": {"bias": [0, 0, 0.1]},
        "linear_acceleration": {"white_sd": 0.1}, "light": {"white_sd": 3, "clip": true},
        "pressure": {"white_sd": 0.1, "bias_walk_sd": 0.01}, "hinge_angle": {"white_sd": 1, "clip": true}},
        "timeline": [{"type": "hold", "duration_s": 1, "altitude_m": 10},
                     {"type": "rotate", "by_deg": 90, "axis": "z", "duration_s": 1, "climb_to_m": 20},
                     {"type": "shake", "duration_s": 1}, {"type": "walk", "duration_s": 1},
                     {"type": "handheld", "duration_s": 1},
                     {"type": "replay", "file": "t.csv", "interpolation": "linear"}]})",
                                reader);
    ASSERT_NE(sc, nullptr);
    ScenarioSource source(sc, 3);
    // Sampling goes through the MotionSource interface, the same calls any user of the base class
    // makes.
    MotionSource& motion = source;
    // Counting starts only after parsing and construction, so only sampling and the queries below
    // are measured.
    qelvo::testing::start_counting_allocations();
    // 700 samples at 10 ms cover a full 6 s pass (five 1 s segments plus the trace's 1 s span) and
    // the start of the next pass.
    for (int i = 0; i < 700; ++i) Sink(motion.sample(i * 0.01));
    // The jump to 5000 s makes the bias walks catch up many steps in one call, and the return to
    // 2.5 s goes back in time; neither may allocate.
    Sink(motion.sample(5000.0));
    Sink(motion.sample(2.5));
    // The world and the steps, asked at the sample's t and at another.
    for (const double t : {0.5, 1.5, 3.5, 5000.0, 2.5}) {
        Sink(motion.sample(t));
        const Surroundings w = motion.surroundings(t);
        const Surroundings v = motion.surroundings(t + 0.25);
        // Every result is folded into g_sink, so none of these calls can be optimised away.
        g_sink = static_cast<float>(w.hinge_deg + v.altitude_m + *w.pressure_hpa +
                                    static_cast<double>(motion.steps_by(t)) +
                                    motion.significant_motion_after(t).value_or(0.0));
    }
    EXPECT_EQ(qelvo::testing::stop_counting_allocations().allocations, 0u);
}

}  // namespace
}  // namespace qelvo::testing
