/*
 * Counter-based random numbers that depend only on their inputs. mix64 scrambles a 64-bit value.
 * uniform_open maps a key and a draw index to a uniform double. normal_pair makes two standard
 * normals for a stream and a counter. walk_value sums normals over a time grid into a random walk,
 * with a memo that lets increasing times advance step by step. Stream keys put the seed in the
 * high 32 bits, an index from bit 8 up, and a tag in the low byte.
 */
#include "engine/scenario/noise.h"

#include <algorithm>
#include <cmath>

namespace qelvo::scenario {

uint64_t mix64(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double uniform_open(uint64_t key, unsigned draw) {
    const uint64_t d = mix64(key + draw);
    // d >> 11 keeps the top 53 bits, and adding 0.5 before scaling by 2^-53 gives a value strictly
    // inside (0, 1), never 0 or 1.
    return (static_cast<double>(d >> 11) + 0.5) * 0x1p-53;
}

std::array<double, 2> normal_pair(uint64_t stream, uint64_t counter) {
    const uint64_t key = mix64(stream ^ counter);
    // Polar method: pairs of uniforms in [-1, 1] are drawn until one falls strictly inside the
    // unit circle and off the origin; after 64 rejections the result is two zeros.
    for (unsigned k = 0; k < 64; ++k) {
        const double u = 2.0 * uniform_open(key, 2 * k) - 1.0;
        const double v = 2.0 * uniform_open(key, 2 * k + 1) - 1.0;
        const double s = u * u + v * v;
        if (s > 0.0 && s < 1.0) {
            const double f = std::sqrt(-2.0 * std::log(s) / s);
            return {u * f, v * f};
        }
    }
    return {0.0, 0.0};
}

uint64_t white_stream(uint32_t seed, size_t pair) {
    // Tag 1 here against tag 2 in walk_stream separates the two kinds of stream for the same seed
    // and index.
    return mix64((static_cast<uint64_t>(seed) << 32) | (static_cast<uint64_t>(pair) << 8) | 1u);
}

uint64_t walk_stream(uint32_t seed, size_t slot) {
    return mix64((static_cast<uint64_t>(seed) << 32) | (static_cast<uint64_t>(slot) << 8) | 2u);
}

namespace {

// The walk stops moving after this many grid steps, so that no t costs more than that many
// draws (the first sample of a source far into its time pays them once).
constexpr double kMaxWalkSteps = 4194304.0;

}  // namespace

double walk_value(const NoiseSpec& spec, uint64_t stream, double t, WalkMemo& memo) {
    if (spec.bias_walk_sd == 0.0) return 0.0;
    // For example, with a 0.1 s step, t = 0.35 gives 3 steps; t at or below zero gives 0 steps.
    const double steps = std::floor(t / spec.bias_walk_step_s);
    const int64_t n = steps > 0.0 ? static_cast<int64_t>(std::min(steps, kMaxWalkSteps)) : 0;
    // Going back in time resets the memo and replays from step 0, so the value at a given t does
    // not depend on the order of calls.
    if (n < memo.step) memo = WalkMemo{};
    // Each step adds a normal with standard deviation bias_walk_sd times the square root of the
    // step length.
    const double scale = spec.bias_walk_sd * std::sqrt(spec.bias_walk_step_s);
    while (memo.step < n) {
        ++memo.step;
        memo.value += scale * normal_pair(stream, static_cast<uint64_t>(memo.step))[0];
    }
    return memo.value;
}

}  // namespace qelvo::scenario
