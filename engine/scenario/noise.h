// Seeded noise and bias: every draw is a pure function of (seed, sensor, axis, purpose, counter).
//
// Generator: mix64 is the SplitMix64 output function (z += 0x9e3779b97f4a7c15; z ^= z >> 30;
// z *= 0xbf58476d1ce4e5b9; z ^= z >> 27; z *= 0x94d049bb133111eb; z ^= z >> 31). A stream is
// mix64(seed << 32 | sensor << 8 | axis << 4 | purpose); draw j of counter c is
// mix64(stream ^ mix64(2c + j)); a uniform in (0, 1) is ((draw >> 11) + 0.5) * 2^-53; a normal is
// sqrt(-2 ln u0) * cos(2π u1) (Box-Muller, one of the pair) from draws 0 and 1.
// White noise uses the bit pattern of t (an IEEE double) as its counter; the bias random walk
// uses its grid index k = 1, 2, ...
#pragma once

#include <array>
#include <cstdint>

#include "engine/scenario/sensor_limits.h"

namespace qelvo::scenario {

uint64_t mix64(uint64_t z);
uint64_t noise_stream(uint32_t seed, size_t sensor, size_t axis, unsigned purpose);
double uniform_open(uint64_t stream, uint64_t counter, unsigned draw);
double standard_normal(uint64_t stream, uint64_t counter);

inline constexpr unsigned kWhitePurpose = 1;
inline constexpr unsigned kWalkPurpose = 2;

// Noise of one sensor; every part optional (zero or false is off). Units are the sensor's.
struct NoiseSpec {
    double white_sd = 0.0;            // standard deviation of white noise
    std::array<double, 3> bias = {};  // constant bias per axis
    double bias_walk_sd = 0.0;        // bias random walk, per square root of a second
    double bias_walk_step_s = 1.0;    // its grid: it changes at t = k * step only
    bool quantise = false;            // round to the sensor's resolution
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

// Applies `spec` to `value` (axis `axis` of `sensor`) at scenario time `t`: value + bias +
// walk(t) + white(t), then rounding to the resolution, then clipping. Returns `value` unchanged
// when the spec is off.
float apply_noise(const NoiseSpec& spec, uint32_t seed, NoisySensor sensor, size_t axis, double t,
                  float value, WalkMemo& memo);

}  // namespace qelvo::scenario
