/*
 * Describes a profile sensor to the scenario fault code (its value range, how many values a fault
 * touches, its sampling period) and splits faulting a sample into two steps. plan_faulted_sample
 * only queries the fault list for the sensor's handle at t: whether the sample is missing, which
 * instant it holds and how far its stamp moves. apply_sample_faults then looks the sensor up in
 * the sampler's profile by index and hands the leading values of the reading to
 * scenario::apply_faults, with the sensor's range and period.
 */
#include "engine/profile/profile_faults.h"

#include <algorithm>
#include <cmath>

namespace qelvo::profile {

using ::aidl::android::hardware::sensors::SensorType;

scenario::FaultRange fault_range(const ProfileSensor& s) {
    const double hi = s.max_range;
    switch (s.type) {
        case SensorType::LIGHT:
        case SensorType::PRESSURE:
        case SensorType::PROXIMITY:
        case SensorType::STEP_COUNTER:
        case SensorType::STEP_DETECTOR:
        case SensorType::SIGNIFICANT_MOTION:
        case SensorType::HINGE_ANGLE:
            return {0.0, hi};
        default:
            return {-hi, hi};
    }
}

size_t fault_axes(const ProfileSensor& s) {
    switch (s.type) {
        case SensorType::ACCELEROMETER:
        case SensorType::ACCELEROMETER_UNCALIBRATED:
        case SensorType::GYROSCOPE:
        case SensorType::GYROSCOPE_UNCALIBRATED:
        case SensorType::MAGNETIC_FIELD:
        case SensorType::MAGNETIC_FIELD_UNCALIBRATED:
        case SensorType::GRAVITY:
        case SensorType::LINEAR_ACCELERATION:
        case SensorType::ROTATION_VECTOR:
        case SensorType::GAME_ROTATION_VECTOR:
        case SensorType::GEOMAGNETIC_ROTATION_VECTOR:
            return 3;
        default:
            return 1;
    }
}

// Example: 50 Hz gives 0.02 s; a zero, negative, NaN or infinite rate gives 0.
double fault_period_s(double rate_hz) {
    return rate_hz > 0.0 && std::isfinite(rate_hz) ? 1.0 / rate_hz : 0.0;
}

FaultedSample plan_faulted_sample(std::span<const scenario::Fault> faults, int32_t handle,
                                  double t) {
    FaultedSample plan;
    plan.disconnected = scenario::disconnected(faults, handle, t);
    // A disconnect makes the sample missing whether or not a drop fault is also active.
    plan.missing = plan.disconnected || scenario::dropped(faults, handle, t);
    plan.held_t = scenario::hold_instant(faults, handle, t);
    plan.stamp_offset_ns = scenario::timestamp_offset_ns(faults, handle, t);
    return plan;
}

void apply_sample_faults(std::span<const scenario::Fault> faults, uint32_t seed,
                         const ProfileSampler& sampler, size_t i, double held_t,
                         SensorReading& reading) {
    const ProfileSensor& s = sampler.profile().sensors[i];
    // The min keeps the span within the values the reading holds: a three-axis type whose reading
    // has fewer values faults only those.
    const size_t axes = std::min<size_t>(fault_axes(s), reading.count);
    scenario::apply_faults(faults, seed, s.handle, fault_range(s),
                           fault_period_s(sampler.rate_hz(i)), held_t,
                           std::span(reading.values).first(axes));
}

}  // namespace qelvo::profile
