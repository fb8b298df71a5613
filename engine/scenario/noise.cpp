#include "engine/scenario/noise.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace qelvo::scenario {

uint64_t mix64(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

uint64_t noise_stream(uint32_t seed, size_t sensor, size_t axis, unsigned purpose) {
    return mix64((static_cast<uint64_t>(seed) << 32) | (static_cast<uint64_t>(sensor) << 8) |
                 (static_cast<uint64_t>(axis) << 4) | purpose);
}

double uniform_open(uint64_t stream, uint64_t counter, unsigned draw) {
    const uint64_t d = mix64(stream ^ mix64(2 * counter + draw));
    return (static_cast<double>(d >> 11) + 0.5) * 0x1p-53;
}

double standard_normal(uint64_t stream, uint64_t counter) {
    const double u0 = uniform_open(stream, counter, 0);
    const double u1 = uniform_open(stream, counter, 1);
    return std::sqrt(-2.0 * std::log(u0)) * std::cos(2.0 * std::numbers::pi * u1);
}

namespace {

double walk_at(const NoiseSpec& spec, uint64_t stream, double t, WalkMemo& memo) {
    const double steps = std::floor(t / spec.bias_walk_step_s);
    const int64_t n = steps > 0.0 ? static_cast<int64_t>(steps) : 0;
    if (n < memo.step) memo = WalkMemo{};
    const double scale = spec.bias_walk_sd * std::sqrt(spec.bias_walk_step_s);
    while (memo.step < n) {
        ++memo.step;
        memo.value += scale * standard_normal(stream, static_cast<uint64_t>(memo.step));
    }
    return memo.value;
}

}  // namespace

float apply_noise(const NoiseSpec& spec, uint32_t seed, NoisySensor sensor, size_t axis, double t,
                  float value, WalkMemo& memo) {
    if (!spec.any()) return value;
    const size_t s = static_cast<size_t>(sensor);
    double v = static_cast<double>(value) + spec.bias[axis];
    if (spec.bias_walk_sd != 0.0) v += walk_at(spec, noise_stream(seed, s, axis, kWalkPurpose), t, memo);
    if (spec.white_sd != 0.0) {
        const uint64_t counter = std::bit_cast<uint64_t>(t);
        v += spec.white_sd * standard_normal(noise_stream(seed, s, axis, kWhitePurpose), counter);
    }
    const SensorLimits& limits = kSensorLimits[s];
    if (spec.quantise) {
        const double res = static_cast<double>(limits.resolution);
        v = std::nearbyint(v / res) * res;
    }
    if (spec.clip) {
        const double hi = static_cast<double>(limits.max_range);
        const double lo = sensor == NoisySensor::light ? 0.0 : -hi;
        v = std::clamp(v, lo, hi);
    }
    return static_cast<float>(v);
}

}  // namespace qelvo::scenario
