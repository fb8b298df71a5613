#include "engine/profile/profile_noise.h"

#include <cmath>
#include <numbers>


namespace qelvo::profile {


uint64_t noise_stream(uint32_t seed, int32_t handle, uint32_t axis, NoiseUse use) {
    const uint64_t base = noise_mix((static_cast<uint64_t>(seed) << 32) | 0x70726f66u);
    const uint64_t id = (static_cast<uint64_t>(static_cast<uint32_t>(handle)) << 16) |
                        (static_cast<uint64_t>(axis & 0xffu) << 8) | static_cast<uint64_t>(use);
    return noise_mix(base ^ id);
}

double normal_quantile(double p) {
    constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                            -2.759285104469687e+02, 1.383577518672690e+02,
                            -3.066479806614716e+01, 2.506628277459239e+00};
    constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                            -1.556989798598866e+02, 6.680131188771972e+01,
                            -1.328068155288572e+01};
    constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                            -2.400758277161838e+00, -2.549732539343734e+00,
                            4.374664141464968e+00,  2.938163982698783e+00};
    constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                            3.754408661907416e+00};
    constexpr double kLow = 0.02425;
    if (p > kLow && p < 1.0 - kLow) {
        const double q = p - 0.5, r = q * q;
        return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
               (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
    }
    const double q = std::sqrt(-2.0 * std::log(p <= kLow ? p : 1.0 - p));
    const double x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
                     ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    return p <= kLow ? x : -x;
}

namespace {

// Field `a` (0 to 2) of a 64-bit hash, bits 21a to 21a + 20, as a uniform in (0, 1).
double knot_uniform(uint64_t h, uint32_t a) {
    return (static_cast<double>((h >> (21 * a)) & 0x1fffffu) + 0.5) * 0x1p-21;
}

}  // namespace

void walk_axes(uint64_t stream, double sd, double t, uint32_t n, double* out) {
    const double at = t / kWalkKnotS;
    if (sd == 0.0 || !(std::fabs(at) < 0x1p62)) {  // knot indices must fit an int64
        for (uint32_t a = 0; a < n; ++a) out[a] = 0.0;
        return;
    }
    const double k = std::floor(at);
    const double s = at - k;
    const double w = s * s * (3.0 - 2.0 * s);
    // Knot indices as 64-bit patterns (negative times have knots too); each knot is one hash,
    // its axes three 21-bit fields of it.
    const auto index = static_cast<uint64_t>(static_cast<int64_t>(k));
    const uint64_t h0 = noise_mix(stream ^ index), h1 = noise_mix(stream ^ (index + 1));
    const double scale = std::numbers::sqrt3 * sd;
    for (uint32_t a = 0; a < n; ++a) {
        const double k0 = (2.0 * knot_uniform(h0, a) - 1.0) * scale;
        const double k1 = (2.0 * knot_uniform(h1, a) - 1.0) * scale;
        out[a] = k0 + (k1 - k0) * w;
    }
}

}  // namespace qelvo::profile
