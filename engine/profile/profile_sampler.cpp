#include "engine/profile/profile_sampler.h"

#include <algorithm>
#include <cmath>

#include "engine/profile/profile_noise.h"

namespace qelvo::profile {
namespace {

using ::aidl::android::hardware::sensors::SensorType;

// What a part reads. The first seven go through the error model.
enum Truth : uint32_t {
    accel, gyro, mag, gravity, linear, light, pressure, hinge,  // measured
    rotation, game_rotation, geomagnetic_rotation, proximity, step_event, step_count, fired,
};

struct Kind {
    Truth truth;
    uint32_t axes;
    bool uncalibrated;
};

Kind kind_of(SensorType type) {
    switch (type) {
        case SensorType::ACCELEROMETER: return {accel, 3, false};
        case SensorType::ACCELEROMETER_UNCALIBRATED: return {accel, 3, true};
        case SensorType::GYROSCOPE: return {gyro, 3, false};
        case SensorType::GYROSCOPE_UNCALIBRATED: return {gyro, 3, true};
        case SensorType::MAGNETIC_FIELD: return {mag, 3, false};
        case SensorType::MAGNETIC_FIELD_UNCALIBRATED: return {mag, 3, true};
        case SensorType::GRAVITY: return {gravity, 3, false};
        case SensorType::LINEAR_ACCELERATION: return {linear, 3, false};
        case SensorType::LIGHT: return {light, 1, false};
        case SensorType::PRESSURE: return {pressure, 1, false};
        case SensorType::HINGE_ANGLE: return {hinge, 1, false};
        case SensorType::ROTATION_VECTOR: return {rotation, 4, false};
        case SensorType::GAME_ROTATION_VECTOR: return {game_rotation, 4, false};
        case SensorType::GEOMAGNETIC_ROTATION_VECTOR: return {geomagnetic_rotation, 4, false};
        case SensorType::PROXIMITY: return {proximity, 1, false};
        case SensorType::STEP_DETECTOR: return {step_event, 1, false};
        case SensorType::STEP_COUNTER: return {step_count, 1, false};
        default: return {fired, 1, false};  // significant motion
    }
}

bool measured(uint32_t truth) { return truth <= hinge; }

// The motion's vector a measured part reads, if it reads one.
std::array<float, 3> MotionSample::* vector_of(Truth truth) {
    switch (truth) {
        case accel: return &MotionSample::accel;
        case gyro: return &MotionSample::gyro;
        case mag: return &MotionSample::mag;
        case gravity: return &MotionSample::gravity;
        case linear: return &MotionSample::linear_accel;
        default: return nullptr;
    }
}

// The white noise SD of a part drawn at `rate_hz`: a density needs a bandwidth, an RMS figure
// does not.
double white_sd(const ErrorModel& e, double rate_hz) {
    return rate_hz > 0.0 ? noise_sd_at_rate(e, rate_hz) : e.noise_rms;
}

// The world as the device sees it: gravity up the device (what an accelerometer at rest reads)
// and the magnetic field, both in device axes, to the orientation whose rotation matrix has rows
// east, north, up (the platform's getRotationMatrix), as x, y, z, w with w ≥ 0.
std::array<float, 4> orientation_from(const std::array<float, 3>& g, const std::array<float, 3>& m) {
    const double ax = g[0], ay = g[1], az = g[2];
    const double mx = m[0], my = m[1], mz = m[2];
    double ex = my * az - mz * ay, ey = mz * ax - mx * az, ez = mx * ay - my * ax;  // m × g
    const double en = std::sqrt(ex * ex + ey * ey + ez * ez);
    const double an = std::sqrt(ax * ax + ay * ay + az * az);
    if (!(en > 1e-9) || !(an > 1e-9)) return {0.0f, 0.0f, 0.0f, 1.0f};
    ex /= en, ey /= en, ez /= en;
    const double ux = ax / an, uy = ay / an, uz = az / an;
    const double nx = uy * ez - uz * ey, ny = uz * ex - ux * ez, nz = ux * ey - uy * ex;  // up × east
    // R = [e; n; u] maps device to world; its quaternion (Shepperd's method on the trace).
    const double r00 = ex, r01 = ey, r02 = ez, r10 = nx, r11 = ny, r12 = nz, r20 = ux, r21 = uy,
                 r22 = uz;
    double x, y, z, w;
    const double tr = r00 + r11 + r22;
    if (tr > 0.0) {
        const double s = 2.0 * std::sqrt(tr + 1.0);
        w = 0.25 * s, x = (r21 - r12) / s, y = (r02 - r20) / s, z = (r10 - r01) / s;
    } else if (r00 > r11 && r00 > r22) {
        const double s = 2.0 * std::sqrt(1.0 + r00 - r11 - r22);
        w = (r21 - r12) / s, x = 0.25 * s, y = (r01 + r10) / s, z = (r02 + r20) / s;
    } else if (r11 > r22) {
        const double s = 2.0 * std::sqrt(1.0 + r11 - r00 - r22);
        w = (r02 - r20) / s, x = (r01 + r10) / s, y = 0.25 * s, z = (r12 + r21) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + r22 - r00 - r11);
        w = (r10 - r01) / s, x = (r02 + r20) / s, y = (r12 + r21) / s, z = 0.25 * s;
    }
    const double sign = w < 0.0 ? -1.0 : 1.0;
    return {static_cast<float>(sign * x), static_cast<float>(sign * y),
            static_cast<float>(sign * z), static_cast<float>(sign * w)};
}

}  // namespace

ProfileSampler::ProfileSampler(const DeviceProfile& profile, uint32_t seed,
                               std::span<const double> rates_hz)
    : profile_(&profile), seed_(seed) {
    const auto& sensors = profile.sensors;
    rates_.resize(sensors.size());
    for (size_t i = 0; i < sensors.size(); ++i) {
        const ProfileSensor& s = sensors[i];
        const bool continuous = s.reporting_mode == ReportingMode::continuous;
        double rate = continuous && s.min_delay_us > 0 ? 1e6 / s.min_delay_us : 0.0;
        if (i < rates_hz.size()) rate = continuous ? rates_hz[i] : 0.0;
        rates_[i] = rate;
    }

    // Parts: the k-th uncalibrated sensor of a kind joins the k-th calibrated sensor of it.
    std::vector<int64_t> twin(sensors.size(), -1);
    for (const Truth truth : {accel, gyro, mag}) {
        std::vector<size_t> cal, uncal;
        for (size_t i = 0; i < sensors.size(); ++i) {
            const Kind k = kind_of(sensors[i].type);
            if (k.truth == truth) (k.uncalibrated ? uncal : cal).push_back(i);
        }
        for (size_t k = 0; k < cal.size() && k < uncal.size(); ++k) {
            twin[cal[k]] = static_cast<int64_t>(uncal[k]);
            twin[uncal[k]] = static_cast<int64_t>(cal[k]);
        }
    }
    for (size_t i = 0; i < sensors.size(); ++i) {
        const Kind kind = kind_of(sensors[i].type);
        if (kind.uncalibrated && twin[i] >= 0) continue;  // drawn with its calibrated twin
        Part part;
        part.primary = i;  // the calibrated sensor's error model and streams, when there is one
        part.truth = kind.truth;
        part.axes = kind.axes;
        (kind.uncalibrated ? part.uncalibrated : part.calibrated) = static_cast<int64_t>(i);
        if (!kind.uncalibrated) part.uncalibrated = twin[i];
        const ProfileSensor& p = sensors[part.primary];
        const ErrorModel& e = p.error;
        part.white_sd = white_sd(e, part_rate(part));
        part.walk_step = walk_step(e.bias_instability);
        part.resolution = p.resolution;
        part.per_step = 1.0 / part.resolution;
        part.max_range = p.max_range;
        part.floor =
            kind.truth == light || kind.truth == pressure || kind.truth == hinge ? 0.0 : -part.max_range;
        part.white_stream = noise_stream(seed, p.handle, 0, NoiseUse::white);
        part.walk_stream = noise_stream(seed, p.handle, 0, NoiseUse::walk);
        part.vector = vector_of(kind.truth);
        part.removes_bias = kind.truth == accel || kind.truth == gyro || kind.truth == mag;
        if (part.calibrated >= 0)
            part.calibrated_handle = sensors[static_cast<size_t>(part.calibrated)].handle;
        if (part.uncalibrated >= 0)
            part.uncalibrated_handle = sensors[static_cast<size_t>(part.uncalibrated)].handle;
        for (const int64_t k : {part.calibrated, part.uncalibrated})
            if (k >= 0) part.sensors |= sensor_bit(static_cast<size_t>(k));
        if (part.sensors == 0) part.sensors = kAllSensors;  // past the set's bits: every pass
        const uint64_t bias_key = noise_key(noise_stream(seed, p.handle, 0, NoiseUse::turn_on), 0);
        const uint64_t gain_key = noise_key(noise_stream(seed, p.handle, 0, NoiseUse::scale), 0);
        for (uint32_t a = 0; a < part.axes && a < 3; ++a) {
            part.turn_on[a] = e.turn_on_bias * noise_normal(bias_key, a);
            part.gain[a] = 1.0 + e.scale_factor_error * noise_normal(gain_key, a);
        }
        parts_.push_back(part);
    }
}

double ProfileSampler::part_rate(const Part& part) const {
    double rate = 0.0;
    for (const int64_t k : {part.calibrated, part.uncalibrated})
        if (k >= 0) rate = std::max(rate, rates_[static_cast<size_t>(k)]);
    return rate;
}

void ProfileSampler::set_rate(size_t index, double rate_hz) {
    const ProfileSensor& s = profile_->sensors[index];
    rates_[index] = s.reporting_mode == ReportingMode::continuous ? rate_hz : 0.0;
    const auto k = static_cast<int64_t>(index);
    for (Part& part : parts_) {
        if (part.calibrated != k && part.uncalibrated != k) continue;
        part.white_sd = white_sd(profile_->sensors[part.primary].error, part_rate(part));
    }
}

void ProfileSampler::sample(const MotionSample& motion, double t, const Surroundings& around,
                            std::span<SensorReading> out, SensorSet wanted) const {
    // The noise counter: the sample's time in whole nanoseconds.
    const double tc = std::isfinite(t) ? std::clamp(t, -9e9, 9e9) : 0.0;
    const auto t_ns = static_cast<int64_t>(std::llround(tc * 1e9));
    const uint64_t counter = noise_mix(static_cast<uint64_t>(t_ns));
    const WalkPoint walk_at = walk_point(tc);
    for (const Part& part : parts_) {
        if ((part.sensors & wanted) == 0) continue;
        if (measured(part.truth)) {
            measure_part(part, motion, counter, walk_at, around, out);
        } else {
            sample_part(part, motion, around, out);
        }
    }
}

void ProfileSampler::sample_part(const Part& part, const MotionSample& motion,
                                 const Surroundings& around, std::span<SensorReading> out) const {
    const auto& sensors = profile_->sensors;
    SensorReading& first = out[part.primary];
    first.handle = sensors[part.primary].handle;
    first.count = part.axes;
    first.values = {};
    auto& v = first.values;
    switch (part.truth) {
        case rotation:
        case game_rotation:
            std::copy(motion.quat.begin(), motion.quat.end(), v.begin());
            break;
        case geomagnetic_rotation: {
            // From the clean vectors when the source has noise on them.
            const auto q = around.field ? orientation_from(around.field->gravity, around.field->mag)
                                        : orientation_from(motion.gravity, motion.mag);
            std::copy(q.begin(), q.end(), v.begin());
            break;
        }
        case proximity:
            // Binary, as most phones' are: near reads 0 cm, anything at or past the range far.
            v[0] = around.proximity_cm < part.max_range ? 0.0f : static_cast<float>(part.max_range);
            break;
        case step_count:
            v[0] = static_cast<float>(around.step_count);
            break;
        default:  // step detector, significant motion: an event carries 1
            v[0] = 1.0f;
            break;
    }
}

void ProfileSampler::measure_part(const Part& part, const MotionSample& motion, uint64_t counter,
                                  const WalkPoint& walk_at, const Surroundings& around,
                                  std::span<SensorReading> out) const {
    // The truth, three axes (a one-value part leaves two at 0 and reports one).
    std::array<double, 3> x = {};
    if (part.vector != nullptr) {
        const std::array<float, 3>& v = motion.*part.vector;
        x = {v[0], v[1], v[2]};
    } else if (part.truth == light) {
        x[0] = motion.light_lux;
    } else if (part.truth == pressure) {
        x[0] = around.pressure_hpa ? *around.pressure_hpa : pressure_at(around.altitude_m);
    } else {
        x[0] = static_cast<float>(around.hinge_deg);
    }
    // One hash for the white noise of every axis, two for the walk's knots; the normals first
    // (their rare path is a call), then each axis in registers.
    double noise[3] = {};
    if (part.white_sd != 0.0) {
        const uint64_t h = noise_mix(part.white_stream ^ counter);
        noise[0] = part.white_sd * normal_of_field(h, 0);
        if (part.axes == 3) {
            noise[1] = part.white_sd * normal_of_field(h, 1);
            noise[2] = part.white_sd * normal_of_field(h, 2);
        }
    }
    const bool walks = part.walk_step != 0.0 && walk_at.valid;
    const WalkKnots knots = walks ? walk_knots(part.walk_stream, walk_at) : WalkKnots{};
    SensorReading* uncal = part.uncalibrated >= 0 ? &out[static_cast<size_t>(part.uncalibrated)] : nullptr;
    SensorReading* cal = part.calibrated >= 0 ? &out[static_cast<size_t>(part.calibrated)] : nullptr;
    if (uncal) {
        uncal->handle = part.uncalibrated_handle;
        uncal->count = 6;
    }
    if (cal) {
        cal->handle = part.calibrated_handle;
        cal->count = part.axes;
        cal->values = {};
    }
    const auto axis = [&](uint32_t a) {
        double bias = part.turn_on[a];
        if (walks) bias += part.walk_step * walk_axis(knots, a, walk_at);
        double v = x[a] * part.gain[a] + bias + noise[a];
        if (part.resolution > 0.0) v = std::rint(v * part.per_step) * part.resolution;
        const auto raw = static_cast<float>(std::clamp(v, part.floor, part.max_range));
        const auto bias_f = static_cast<float>(bias);
        if (uncal) {
            uncal->values[a] = raw;
            uncal->values[3 + a] = bias_f;
        }
        // Only the three kinds with an uncalibrated twin remove their bias: a float subtraction,
        // so calibrated = uncalibrated − bias holds exactly.
        if (cal) cal->values[a] = part.removes_bias ? raw - bias_f : raw;
    };
    axis(0);
    if (part.axes == 3) {
        axis(1);
        axis(2);
    }
}

}  // namespace qelvo::profile
