// Precision contract: terms in sin/cos of f*t + phi are double, formed from the single-precision
// f and phi, with single-precision coefficients widened to double; each such sum is rounded to
// float once (single()). Everything else is single precision, one rounding per operation, left to
// right. Each float expression below is written so that C++'s evaluation order is that order.
#include "engine/motion_model.h"

#include <algorithm>
#include <cmath>

namespace qelvo {
namespace {

constexpr float kG = 9.80665f;
constexpr float kDegToRad = 0.0174532924f;

double wide(float v) { return static_cast<double>(v); }
float single(double v) { return static_cast<float>(v); }

// sin and cos of f*t + phi in double.
struct Wave {
    double s;
    double c;
};
Wave wave(float f, float phi, double t) {
    const double arg = wide(f) * t + wide(phi);
    Wave w{};
    ::sincos(arg, &w.s, &w.c);
    return w;
}
double wave_sin(float f, float phi, double t) { return std::sin(wide(f) * t + wide(phi)); }

}  // namespace

MotionSample compute_motion_sample(const DeviceParams& p, double t) {
    const auto& ph = p.phase;
    const auto& s = p.sway_freq;
    const auto& w = p.wobble_freq;
    const double A = wide(p.wobble_amp_deg);
    const float L = p.accel_amp;
    const float tf = static_cast<float>(t);

    const Wave sway0 = wave(s[0], ph[0], t);
    const Wave sway1 = wave(s[1], ph[1], t);
    const Wave sway2 = wave(s[2], ph[2], t);
    const Wave sway3 = wave(s[3], ph[3], t);
    const Wave sway4 = wave(s[4], ph[4], t);
    const Wave sway5 = wave(s[5], ph[5], t);
    const Wave wob0 = wave(w[0], ph[6], t);
    const Wave wob2 = wave(w[2], ph[8], t);
    const double wob1_sin = wave_sin(w[1], ph[7], t);
    const double wob3_sin = wave_sin(w[3], ph[9], t);
    const double wob4_sin = wave_sin(w[4], ph[10], t);

    // Heading, degrees: wraps with fmodf, keeping the sign of the sum.
    const double yaw_slow = wide(1.4f) * sway0.s + wide(0.7f) * sway1.s;
    const double yaw_wob = (wob4_sin * A) * wide(0.7f);
    const float yaw_sum =
        (((tf * p.yaw_drift_dps) + p.yaw_base_deg) + single(yaw_slow)) + single(yaw_wob) + 360.0f;
    const float yaw_deg = std::fmod(yaw_sum, 360.0f);

    // Pitch, about x, limited to +-35 degrees.
    const double pitch_slow = wide(0.55f) * sway3.c + sway2.s;
    const double pitch_wob = A * wob0.s + wide(0.33f) * (A * wob1_sin);
    const float pitch_sum =
        ((tf * p.pitch_drift_dps) + p.pitch_base_deg) + single(pitch_slow) + single(pitch_wob);
    const float pitch_deg = std::max(std::min(pitch_sum, 35.0f), -35.0f);
    const float pitch = pitch_deg * kDegToRad;

    // Roll, about y, limited to +-28 degrees.
    const double roll_slow = wide(0.9f) * sway4.c + wide(0.45f) * sway5.s;
    const double roll_wob = A * wob2.c + wide(0.33f) * (A * wob3_sin);
    const float roll_sum =
        ((tf * p.roll_drift_dps) + p.roll_base_deg) + single(roll_slow) + single(roll_wob);
    const float roll_deg = std::max(std::min(roll_sum, 28.0f), -28.0f);
    const float roll = roll_deg * kDegToRad;

    MotionSample out;
    float sin_pitch = 0.0f, cos_pitch = 0.0f, sin_roll = 0.0f, cos_roll = 0.0f;
    ::sincosf(pitch, &sin_pitch, &cos_pitch);
    ::sincosf(roll, &sin_roll, &cos_roll);
    out.gravity = {sin_roll * kG, sin_pitch * -kG, (cos_pitch * cos_roll) * kG};

    out.linear_accel = {L * std::sin(tf * 1.7f + ph[6]), 0.8f * (std::cos(tf * 1.3f + ph[7]) * L),
                        (std::sin(tf * 1.1f + ph[8]) * L) * 0.55f};

    out.accel = {out.gravity[0] + out.linear_accel[0], out.gravity[1] + out.linear_accel[1],
                 out.linear_accel[2] + out.gravity[2]};

    // Rates, degrees per second in double, then radians per second. The limits and the wrap do
    // not act on them, and the 0.33 wobble terms and the heading wobble have none.
    const double pitch_rate =
        (wob0.c * wide(w[0])) * A +
        ((-sway3.s * wide(s[3])) * wide(0.55f) + (wide(s[2]) * sway2.c + wide(p.pitch_drift_dps)));
    const double roll_rate = (-wob2.s * wide(w[2])) * A +
                             ((sway5.c * wide(s[5])) * wide(0.45f) +
                              (wide(0.9f) * (wide(s[4]) * -sway4.s) + wide(p.roll_drift_dps)));
    const double yaw_rate = (wide(s[1]) * sway1.c) * wide(0.7f) +
                            ((wide(s[0]) * sway0.c) * wide(1.4f) + wide(p.yaw_drift_dps));
    out.gyro = {single(pitch_rate) * kDegToRad, single(roll_rate) * kDegToRad,
                single(yaw_rate) * kDegToRad};

    // The field does not turn with the orientation.
    out.mag = {std::sin(tf * 0.09f + ph[9]) * 0.45f + p.mag_base[0],
               std::cos(tf * 0.08f + ph[10]) * 0.35f + p.mag_base[1],
               std::sin(tf * 0.07f + ph[11]) * 0.4f + p.mag_base[2]};

    // Heading about z, then roll about y, then pitch about x; not renormalised, sign as it falls.
    const float hy = (yaw_deg * kDegToRad) * 0.5f;
    const float hp = pitch * 0.5f;
    const float hr = roll * 0.5f;
    float sy = 0.0f, cy = 0.0f, sp = 0.0f, cp = 0.0f, sr = 0.0f, cr = 0.0f;
    ::sincosf(hy, &sy, &cy);
    ::sincosf(hp, &sp, &cp);
    ::sincosf(hr, &sr, &cr);
    const float a = sp * cr;
    const float b = cp * sr;
    const float c = cp * cr;
    const float d = sp * sr;
    out.quat = {cy * a + (-b) * sy, cy * b + a * sy, sy * c + (-d) * cy, cy * c + d * sy};

    out.light_lux = std::sin(tf * 0.11f) * 24.0f + 320.0f;
    return out;
}

}  // namespace qelvo
