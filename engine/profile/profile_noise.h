// Counter-based noise for profile sensors: every draw is a pure function of (seed, handle, what
// it is for, counter, axis), so a sensor's values never depend on another sensor's, nor on the
// order or the number of samples taken before.
//
// Streams: base = mix64(seed << 32 | 0x70726f66), then stream(handle, axis, use) =
// mix64(base ^ (handle << 16 | axis << 8 | use)), mix64 being SplitMix64's output function
// (engine/scenario/noise.h). Counter c on a stream has the key stream ^ mix64(c) (mix64(c) is
// computed once per sample and shared by every sensor). Draw j of a key starts from the hash
// mix64(key + j): its uniform in (0, 1) is ((hash >> 12) + 0.5) · 2^-52 and its normal that
// uniform through the inverse normal CDF (normal_quantile). The per-sample white noise takes its
// three axes from the one hash mix64(key) instead, by the ziggurat (normal_of_field).
//
// Thread safety: every function here is pure; the ziggurat's table is built once, on first use,
// and only read afterwards.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>


namespace qelvo::profile {

enum class NoiseUse : uint32_t { white = 1, turn_on = 2, scale = 3, walk = 4 };

uint64_t noise_stream(uint32_t seed, int32_t handle, uint32_t axis, NoiseUse use);

// SplitMix64's output function, as scenario::mix64; inline here, where every sample calls it
// a few dozen times.
inline uint64_t noise_mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The key of counter `c` on `stream`.
inline uint64_t noise_key(uint64_t stream, uint64_t c) { return stream ^ noise_mix(c); }

// The top 52 bits of a hash as a uniform in (0, 1): exact in a double, never 0 or 1.
inline double hash_uniform(uint64_t h) { return (static_cast<double>(h >> 12) + 0.5) * 0x1p-52; }

// Uniform `draw` of `key`, in (0, 1).
inline double noise_uniform(uint64_t key, uint32_t draw) {
    return hash_uniform(noise_mix(key + draw));
}

// The standard normal quantile of p in (0, 1): P. J. Acklam's rational approximation (relative
// error below 1.2e-9), with a logarithm only in the outer 2.4 % on each side.
double normal_quantile(double p);

// Normal `draw` of `key` through the quantile: for draws taken once (a turn-on bias, a gain).
inline double noise_normal(uint64_t key, uint32_t draw) {
    return normal_quantile(noise_uniform(key, draw));
}

// The ziggurat (Marsaglia and Tsang's method in Doornik's symmetric form, ZIGNOR): 256 layers of
// equal area under the normal density; layer 0 is the base rectangle plus the tail beyond
// x[1] = R. A point u · x[i] with |u| < x[i + 1] / x[i] lies under the curve in every layer.
inline constexpr uint32_t kZigguratLayers = 256;
struct ZigguratTable {
    double x[kZigguratLayers + 1];   // layer i spans [0, x[i]]; x[0] = V / f(R), x[256] = 0
    double inside[kZigguratLayers];  // x[i + 1] / x[i]
    // The same for positions s = u · 2^13 on the grid of normal_of_field: |s| < inside_steps[i]
    // exactly when |u| < inside[i], and the draw is s · x_step[i] (x_step[i] = x[i] · 2^-13).
    int32_t inside_steps[kZigguratLayers];
    double x_step[kZigguratLayers];
};
ZigguratTable build_ziggurat();
inline const ZigguratTable& ziggurat() {
    static const ZigguratTable table = build_ziggurat();  // thread-safe first use
    return table;
}

// The rare path of the ziggurat (1.5 % of draws): the wedge and tail tests, and fresh tries
// drawn from the hashes that follow `h` (h' = mix64(h)), with 52-bit positions. Deterministic in
// `h`; `u` in (−1, 1) is the position already drawn in `layer`.
double gaussian_edge(uint64_t h, uint32_t layer, double u);

// The per-sample white noise of up to three axes is one hash, h = mix64(key), and three standard
// normals from it by the ziggurat (normal_of_field). Axis a takes the 21-bit field of bits 21a to
// 21a + 20: its low 8 bits choose the layer, its high 13 bits v the signed position
// u = (2v + 1 − 2^13) · 2^-13 (disjoint bits: layer and position are independent, and so are the
// axes). 98.5 % of draws return at once, with no logarithm, exponential or division; the rest go
// on from the hash h + a. A position of 13 bits puts a draw on a grid finer than 1/1000 of a
// standard deviation, far below any part's resolution.
inline double normal_of_field(uint64_t h, uint32_t a) {
    const ZigguratTable& z = ziggurat();
    const auto field = static_cast<uint32_t>(h >> (21 * a));
    const uint32_t layer = field & (kZigguratLayers - 1);
    // 2v + 1 − 2^13 for the 13-bit v above the layer's bits: u · 2^13, odd, in (−2^13, 2^13).
    const int32_t s = static_cast<int32_t>(((field >> 7) & 0x3fffu) | 1u) - 0x2000;
    if ((s < 0 ? -s : s) < z.inside_steps[layer]) [[likely]]
        return s * z.x_step[layer];
    return gaussian_edge(h + a, layer, s * 0x1p-13);
}

// The slow walk of a bias around zero: knots every kWalkKnotS seconds (knot k at t = k ·
// kWalkKnotS is (2u − 1) · √3 · sd for axis a, u = ((bits 21a to 21a + 20 of mix64(stream ^ k))
// + 0.5) · 2^-21: standard deviation `sd`), joined by smoothstep (3s² − 2s³). Continuous with a
// continuous slope; |value| ≤ √3 · sd.
//
// Where on the knots `t` seconds falls is the same for every stream: walk_point(t) once per
// sample, then walk_knots per part (two hashes) and walk_axis per axis.
inline constexpr double kWalkKnotS = 10.0;
struct WalkPoint {
    uint64_t knot = 0;    // index of the knot at or before t, as a 64-bit pattern
    double weight = 0.0;  // smoothstep of the way from it to the next
    bool valid = false;   // false: t is out of range (|t / kWalkKnotS| ≥ 2^62), the walk reads 0
};
WalkPoint walk_point(double t);

// The hashes of the knots at and after `at` on `stream` (each knot's axes are three 21-bit
// fields of its hash).
struct WalkKnots {
    uint64_t at = 0, next = 0;
};
inline WalkKnots walk_knots(uint64_t stream, const WalkPoint& at) {
    return {noise_mix(stream ^ at.knot), noise_mix(stream ^ (at.knot + 1))};
}

// Axis `a` (0 to 2) of the walk of standard deviation `sd` between `knots`, at `at` (valid),
// in steps of √3 · sd · 2^-21 (walk_step): each knot is (2u − 1) · √3 · sd = g · step with
// g = 2 · field + 1 − 2^21, odd, in (−2^21, 2^21).
inline double walk_step(double sd) { return std::numbers::sqrt3 * sd * 0x1p-21; }
inline double walk_axis(const WalkKnots& knots, uint32_t a, const WalkPoint& at) {
    const auto knot = [a](uint64_t h) {
        return static_cast<int32_t>(2 * ((h >> (21 * a)) & 0x1fffffu) + 1) - 0x200000;
    };
    const int32_t g0 = knot(knots.at), g1 = knot(knots.next);
    return g0 + static_cast<double>(g1 - g0) * at.weight;
}

}  // namespace qelvo::profile
