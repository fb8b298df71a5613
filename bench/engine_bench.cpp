// Engine hot paths. Each benchmark has a floor beside it in the same run: the library work that
// the path cannot avoid, so the figure to watch is the ratio to it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

#include "engine/device_params.h"
#include "engine/motion_model.h"
#include "engine/profile/profile_file.h"
#include "engine/profile/profile_sampler.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"

namespace {

// One sample at a time that moves like the pump's (20 ms steps).
void BM_ComputeMotionSample(benchmark::State& state) {
    const qelvo::DeviceParams params = qelvo::draw_device_params(5489u);
    double t = 1000.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qelvo::compute_motion_sample(params, t));
        t += 0.02;
    }
}
BENCHMARK(BM_ComputeMotionSample);

// Floor: the sample's library calls alone, on arguments of the same size and independent of
// each other as in the model: 8 double sincos, 3 double sin, 7 float sin/cos, 5 float sincos
// and one fmodf.
void BM_ComputeMotionSampleFloor(benchmark::State& state) {
    double t = 1000.0;
    for (auto _ : state) {
        double acc = 0.0;
        for (int k = 0; k < 8; ++k) {
            double s = 0.0, c = 0.0;
            ::sincos((0.06 + 0.5 * k) * t + 0.1 * k, &s, &c);
            acc += s + c;
        }
        for (int k = 0; k < 3; ++k) acc += std::sin((1.7 + 0.7 * k) * t + 0.2 * k);
        const float tf = static_cast<float>(t);
        float facc = std::fmod(tf * 0.01f + 370.0f, 360.0f);
        for (int k = 0; k < 7; ++k) facc += std::sin(tf * (0.07f + 0.2f * static_cast<float>(k)));
        for (int k = 0; k < 5; ++k) {
            float s = 0.0f, c = 0.0f;
            ::sincosf(0.3f * static_cast<float>(k) - 0.6f, &s, &c);
            facc += s * c;
        }
        benchmark::DoNotOptimize(acc);
        benchmark::DoNotOptimize(facc);
        t += 0.02;
    }
}
BENCHMARK(BM_ComputeMotionSampleFloor);

// A scenario sample with noise on every sensor (white, bias, random walk, quantisation,
// clipping) during a walk, through the same MotionSource call the pump makes. Its floor is
// BM_ComputeMotionSample, the hand-held model's sample.
void BM_ScenarioSample(benchmark::State& state) {
    constexpr char kDoc[] = R"({"seed": 5489, "noise": {
        "accelerometer": {"white_sd": 0.05, "bias": [0.1, 0, 0], "bias_walk_sd": 0.01, "quantise": true, "clip": true},
        "gyroscope": {"white_sd": 0.002, "bias_walk_sd": 0.0005, "quantise": true, "clip": true},
        "magnetometer": {"white_sd": 0.4, "bias": [3, -2, 1], "quantise": true, "clip": true},
        "gravity": {"white_sd": 0.01, "quantise": true, "clip": true},
        "linear_acceleration": {"white_sd": 0.05, "quantise": true, "clip": true},
        "light": {"white_sd": 4, "quantise": true, "clip": true}},
        "timeline": [{"type": "walk"}]})";
    auto parsed = qelvo::scenario::parse_scenario(kDoc);
    qelvo::scenario::ScenarioSource source(*parsed, 1);
    qelvo::MotionSource& motion = source;
    double t = 1000.0;
    motion.sample(t);
    for (auto _ : state) {
        benchmark::DoNotOptimize(motion.sample(t));
        t += 0.02;
    }
}
BENCHMARK(BM_ScenarioSample);

// Samples of the shipped `phone` profile every `step` seconds, of the sensors with the handles in
// `handles` (every sensor when empty), each at its fastest rate.
void sample_phone(benchmark::State& state, std::initializer_list<int32_t> handles, double step) {
    auto phone = qelvo::profile::load_profile("phone", QELVO_PROFILE_DIR);
    if (!phone) {
        state.SkipWithError(phone.error().message.c_str());
        return;
    }
    const qelvo::DeviceParams params = qelvo::draw_device_params(5489u);
    const qelvo::profile::ProfileSampler sampler(*phone, 5489u);
    qelvo::profile::SensorSet wanted = handles.size() == 0 ? qelvo::profile::kAllSensors : 0;
    for (size_t i = 0; i < phone->sensors.size(); ++i) {
        for (const int32_t h : handles)
            if (phone->sensors[i].handle == h) wanted |= qelvo::profile::sensor_bit(i);
    }
    std::vector<qelvo::profile::SensorReading> out(phone->sensors.size());
    double t = 1000.0;
    for (auto _ : state) {
        sampler.sample(qelvo::compute_motion_sample(params, t), t, {}, out, wanted);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        t += step;
    }
}

// Every sensor of `phone` at one instant: the hand-held model's sample and the profile's error
// models on it. Its floor is BM_ComputeMotionSample, the model's sample alone (the target is at
// most twice it).
void BM_ProfileSample(benchmark::State& state) { sample_phone(state, {}, 0.0025); }
BENCHMARK(BM_ProfileSample);

// The pass of a direct channel writing the accelerometer and gyroscope at VERY_FAST: two parts
// (each with its uncalibrated twin), the rest skipped. Same floor.
void BM_ProfileSampleDirectPair(benchmark::State& state) { sample_phone(state, {1, 2}, 0.00125); }
BENCHMARK(BM_ProfileSampleDirectPair);

void BM_DrawDeviceParams(benchmark::State& state) {
    uint32_t seed = 5489u;
    for (auto _ : state) benchmark::DoNotOptimize(qelvo::draw_device_params(seed++));
}
BENCHMARK(BM_DrawDeviceParams);

// Floor: seeding the generator and taking its 36 outputs.
void BM_DrawDeviceParamsFloor(benchmark::State& state) {
    uint32_t seed = 5489u;
    for (auto _ : state) {
        std::mt19937 gen(seed++);
        uint32_t acc = 0;
        for (int k = 0; k < 36; ++k) acc ^= static_cast<uint32_t>(gen());
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_DrawDeviceParamsFloor);

}  // namespace
