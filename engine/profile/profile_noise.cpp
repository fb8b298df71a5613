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

ZigguratTable build_ziggurat() {
    // Doornik's constants for 256 layers: the base layer's right edge R and each layer's area V.
    constexpr double kR = 3.6541528853610088, kV = 0.00492867323399;
    ZigguratTable z{};
    double f = std::exp(-0.5 * kR * kR);
    z.x[0] = kV / f;
    z.x[1] = kR;
    z.x[kZigguratLayers] = 0.0;
    for (uint32_t i = 2; i < kZigguratLayers; ++i) {
        z.x[i] = std::sqrt(-2.0 * std::log(kV / z.x[i - 1] + f));
        f = std::exp(-0.5 * z.x[i] * z.x[i]);
    }
    for (uint32_t i = 0; i < kZigguratLayers; ++i) {
        z.inside[i] = z.x[i + 1] / z.x[i];
        // |s| < inside · 2^13 for an integer s is |s| < ceil(inside · 2^13).
        z.inside_steps[i] = static_cast<int32_t>(std::ceil(z.inside[i] * 0x1p13));
        z.x_step[i] = z.x[i] * 0x1p-13;
    }
    return z;
}

double gaussian_edge(uint64_t h, uint32_t layer, double u) {
    const ZigguratTable& z = ziggurat();
    const double r = z.x[1];
    for (;;) {
        if (layer == 0) {
            // Beyond R: Marsaglia's tail method, x = −ln(u1) / R accepted when −2 ln(u2) ≥ x².
            for (;;) {
                h = noise_mix(h);
                const double x = -std::log(hash_uniform(h)) / r;
                h = noise_mix(h);
                const double y = -std::log(hash_uniform(h));
                if (2.0 * y >= x * x) return u < 0.0 ? -(r + x) : r + x;
            }
        }
        // The wedge between the layer's rectangle and the curve: a height uniform across the
        // layer, accepted under the density f(x) = exp(−x²/2) (all relative to f(x)).
        const double x = u * z.x[layer];
        const double f0 = std::exp(-0.5 * (z.x[layer] * z.x[layer] - x * x));
        const double f1 = std::exp(-0.5 * (z.x[layer + 1] * z.x[layer + 1] - x * x));
        h = noise_mix(h);
        if (f1 + hash_uniform(h) * (f0 - f1) < 1.0) return x;
        // A fresh try: bits 0 to 7 the layer, bits 12 to 63 the position.
        h = noise_mix(h);
        layer = static_cast<uint32_t>(h) & (kZigguratLayers - 1);
        u = (static_cast<double>(h >> 12) + 0.5) * 0x1p-51 - 1.0;
        if (std::fabs(u) < z.inside[layer]) return u * z.x[layer];
    }
}

WalkPoint walk_point(double t) {
    const double at = t / kWalkKnotS;
    if (!(std::fabs(at) < 0x1p62)) return {};  // knot indices must fit an int64
    const double k = std::floor(at);
    const double s = at - k;
    // Negative times have knots too: the index as a 64-bit pattern.
    return {static_cast<uint64_t>(static_cast<int64_t>(k)), s * s * (3.0 - 2.0 * s), true};
}

}  // namespace qelvo::profile
