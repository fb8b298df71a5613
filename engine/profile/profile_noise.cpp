#include "engine/profile/profile_noise.h"

#include <cmath>
#include <numbers>

#include "engine/scenario/noise.h"

namespace qelvo::profile {

using scenario::mix64;

uint64_t noise_stream(uint32_t seed, int32_t handle, uint32_t axis, NoiseUse use) {
    const uint64_t base = mix64((static_cast<uint64_t>(seed) << 32) | 0x70726f66u);
    const uint64_t id = (static_cast<uint64_t>(static_cast<uint32_t>(handle)) << 16) |
                        (static_cast<uint64_t>(axis & 0xffu) << 8) | static_cast<uint64_t>(use);
    return mix64(base ^ id);
}

uint64_t noise_key(uint64_t stream, uint64_t c) { return mix64(stream ^ mix64(c)); }

double noise_uniform(uint64_t key, uint32_t draw) {
    return (static_cast<double>(mix64(key + draw) >> 11) + 0.5) * 0x1p-53;
}

std::array<double, 2> noise_normals(uint64_t key, uint32_t pair) {
    const double r = std::sqrt(-2.0 * std::log(noise_uniform(key, 2 * pair)));
    const double a = 2.0 * std::numbers::pi * noise_uniform(key, 2 * pair + 1);
    return {r * std::cos(a), r * std::sin(a)};
}

double bias_walk(uint64_t stream, double sd, double t) {
    if (sd == 0.0 || !std::isfinite(t)) return 0.0;
    const double at = t / kWalkKnotS;
    if (std::fabs(at) > 0x1p62) return 0.0;  // knot indices must fit an int64
    const double k = std::floor(at);
    const double s = at - k;
    // Knot indices as 64-bit patterns: negative times have knots too.
    const auto knot = [&](double index) {
        const auto c = static_cast<uint64_t>(static_cast<int64_t>(index));
        return (2.0 * noise_uniform(noise_key(stream, c), 0) - 1.0) * std::numbers::sqrt3 * sd;
    };
    const double w = s * s * (3.0 - 2.0 * s);
    const double a = knot(k), b = knot(k + 1.0);
    return a + (b - a) * w;
}

}  // namespace qelvo::profile
