// Seeded noise and bias: every draw is a pure function of (seed, stream, counter).
//
// Generator: mix64 is the SplitMix64 output function (z += 0x9e3779b97f4a7c15; z ^= z >> 30;
// z *= 0xbf58476d1ce4e5b9; z ^= z >> 27; z *= 0x94d049bb133111eb; z ^= z >> 31). Counter c
// on a stream has the key mix64(stream ^ c); its draw j is mix64(key + j); a uniform in (0, 1)
// is ((draw >> 11) + 0.5) * 2^-53. A pair of normals comes from Marsaglia's polar method: for
// attempt k = 0, 1, ... 63, u = 2 U(2k) - 1, v = 2 U(2k + 1) - 1, s = u² + v²; the first attempt
// with 0 < s < 1 gives u f and v f, f = sqrt(-2 ln s / s); (0, 0) if none does (p < 1e-42).
//
// White noise: in a sample at t, slot s = sensor * 3 + axis (sensors in NoisySensor order) takes
// normal s % 2 of pair s / 2, on stream mix64(seed << 32 | pair << 8 | 1), counter = the bit
// pattern of t as an IEEE double. Bias random walk of a sensor axis: on stream
// mix64(seed << 32 | slot << 8 | 2), step k = 1, 2, ... adds the first normal of counter k.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "engine/scenario/noise_limits.h"

namespace qelvo::scenario {

uint64_t mix64(uint64_t z);
double uniform_open(uint64_t key, unsigned draw);
// Both normals of one pair.
std::array<double, 2> normal_pair(uint64_t stream, uint64_t counter);

inline constexpr size_t kNoiseSlots = kNoisySensorCount * 3;
inline constexpr size_t kWhitePairs = kNoiseSlots / 2;
uint64_t white_stream(uint32_t seed, size_t pair);
uint64_t walk_stream(uint32_t seed, size_t slot);

// Noise of one sensor; every part optional (zero or false is off). Units are the sensor's.
struct NoiseSpec {
    double white_sd = 0.0;            // standard deviation of white noise
    std::array<double, 3> bias = {};  // constant bias per axis
    double bias_walk_sd = 0.0;        // bias random walk, per square root of a second
    double bias_walk_step_s = 1.0;    // its grid: it changes at t = k * step only, k <= 2^22
    bool quantise = false;            // round to the sensor's resolution (ties to even)
    bool clip = false;                // limit to the sensor's range

    bool any() const {
        return white_sd != 0.0 || bias != std::array<double, 3>{} || bias_walk_sd != 0.0 ||
               quantise || clip;
    }
};

// The running sum of a bias random walk, kept so that a pump moving forward adds one term per
// grid step. Its value at step n is the sum of terms 1..n added in order from zero, whatever
// steps were asked before, so it is a function of n alone: a memo, not state.
struct WalkMemo {
    int64_t step = 0;
    double value = 0.0;
};

// The walk of `spec` at t on `stream`.
double walk_value(const NoiseSpec& spec, uint64_t stream, double t, WalkMemo& memo);

// value + bias + walk + white_sd * normal, then rounding to the resolution, then clipping;
// `value` unchanged when that noise is off. Inline: the pump calls it for every axis.
inline float apply_noise(const NoiseSpec& spec, NoisySensor sensor, size_t axis, float value,
                         double normal, double walk) {
    if (!spec.any()) return value;
    double v = static_cast<double>(value) + spec.bias[axis] + walk + spec.white_sd * normal;
    const NoiseLimits& limits = kNoiseLimits[static_cast<size_t>(sensor)];
    if (spec.quantise) {
        const double res = static_cast<double>(limits.resolution);
        v = std::nearbyint(v / res) * res;
    }
    if (spec.clip) {
        const double hi = static_cast<double>(limits.max_range);
        const double lo = sensor == NoisySensor::light || sensor == NoisySensor::pressure ||
                                  sensor == NoisySensor::hinge_angle
                              ? 0.0
                              : -hi;
        v = std::clamp(v, lo, hi);
    }
    return static_cast<float>(v);
}

}  // namespace qelvo::scenario
