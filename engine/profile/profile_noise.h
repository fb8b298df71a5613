// Counter-based noise for profile sensors: every draw is a pure function of (seed, handle, axis,
// what it is for, counter), so a sensor's values never depend on another sensor's, nor on the
// order or the number of samples taken before.
//
// Streams: base = mix64(seed << 32 | 0x70726f66), then stream(handle, axis, use) =
// mix64(base ^ (handle << 16 | axis << 8 | use)), mix64 being SplitMix64's output function
// (engine/scenario/noise.h). A uniform in (0, 1) from key k, draw j: ((mix64(k + j) >> 11) + 0.5)
// · 2^-53. A normal from key k, draw pair j: Box-Muller on uniforms 2j and 2j+1:
// √(-2 ln u1) · cos(2π u2) and √(-2 ln u1) · sin(2π u2).
#pragma once

#include <array>
#include <cstdint>

namespace qelvo::profile {

enum class NoiseUse : uint32_t { white = 1, turn_on = 2, scale = 3, walk = 4 };

uint64_t noise_stream(uint32_t seed, int32_t handle, uint32_t axis, NoiseUse use);

// The key of counter `c` on `stream`: mix64(stream ^ mix64(c)).
uint64_t noise_key(uint64_t stream, uint64_t c);

// Uniform `draw` of `key`, in (0, 1).
double noise_uniform(uint64_t key, uint32_t draw);

// Both normals of Box-Muller pair `pair` of `key`.
std::array<double, 2> noise_normals(uint64_t key, uint32_t pair);

// The slow walk of a bias around zero, at `t` seconds, on `stream`: knots every kWalkKnotS seconds
// (knot k at t = k · kWalkKnotS, a uniform of standard deviation `sd`: (2u - 1) · √3 · sd),
// joined by smoothstep (3s² - 2s³). Continuous with a continuous slope; |value| ≤ √3 · sd.
inline constexpr double kWalkKnotS = 10.0;
double bias_walk(uint64_t stream, double sd, double t);

}  // namespace qelvo::profile
