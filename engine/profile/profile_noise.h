// Counter-based noise for profile sensors: every draw is a pure function of (seed, handle, what
// it is for, counter, axis), so a sensor's values never depend on another sensor's, nor on the
// order or the number of samples taken before.
//
// Streams: base = mix64(seed << 32 | 0x70726f66), then stream(handle, axis, use) =
// mix64(base ^ (handle << 16 | axis << 8 | use)), mix64 being SplitMix64's output function
// (engine/scenario/noise.h). Counter c on a stream has the key stream ^ mix64(c) (mix64(c) is
// computed once per sample and shared by every sensor); its uniform j in (0, 1) is
// ((mix64(key + j) >> 11) + 0.5) · 2^-53, and its normal j is that uniform through the inverse
// normal CDF (normal_quantile).
#pragma once

#include <cstdint>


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

// Uniform `draw` of `key`, in (0, 1).
inline double noise_uniform(uint64_t key, uint32_t draw) {
    return (static_cast<double>(noise_mix(key + draw) >> 11) + 0.5) * 0x1p-53;
}

// The standard normal quantile of p in (0, 1): P. J. Acklam's rational approximation (relative
// error below 1.2e-9), with a logarithm only in the outer 2.4 % on each side. Cheaper than
// Box-Muller's logarithm, root, sine and cosine for every pair.
double normal_quantile(double p);

// Normal `draw` of `key`.
inline double noise_normal(uint64_t key, uint32_t draw) {
    return normal_quantile(noise_uniform(key, draw));
}

// The slow walk of a bias around zero, at `t` seconds, on `stream`: knots every kWalkKnotS
// seconds (knot k at t = k · kWalkKnotS is (2u − 1) · √3 · sd for axis a, u = ((bits 21a to
// 21a + 20 of mix64(stream ^ k)) + 0.5) · 2^-21: standard deviation `sd`), joined by smoothstep
// (3s² − 2s³). Continuous with a continuous slope; |value| ≤ √3 · sd. Fills axes 0 to n − 1
// (n ≤ 3).
inline constexpr double kWalkKnotS = 10.0;
void walk_axes(uint64_t stream, double sd, double t, uint32_t n, double* out);

}  // namespace qelvo::profile
