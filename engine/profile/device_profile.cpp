/*
 * Finds a profile's sensor by handle, packs a sensor's declared properties into the platform's
 * sensor-flag word, and turns an error model's white-noise figure into a standard deviation at a
 * given sampling rate.
 */
#include "engine/profile/device_profile.h"

#include <cmath>

#include "android/hardware/sensors/SensorInfo.h"

namespace qelvo::profile {

using ::aidl::android::hardware::sensors::SensorInfo;

// A linear scan in document order; an empty sensor list gives null.
const ProfileSensor* DeviceProfile::find(int32_t handle) const {
    for (const ProfileSensor& s : sensors)
        if (s.handle == handle) return &s;
    return nullptr;
}

int32_t sensor_flags(const ProfileSensor& s) {
    int32_t flags = s.wake_up ? SensorInfo::SENSOR_FLAG_BITS_WAKE_UP : 0;
    if (s.dynamic) flags |= SensorInfo::SENSOR_FLAG_BITS_DYNAMIC_SENSOR;
    if (s.additional_info) flags |= SensorInfo::SENSOR_FLAG_BITS_ADDITIONAL_INFO;
    // Each field is shifted into place and then masked, so an out-of-range value cannot spill into
    // neighbouring flag bits.
    flags |=
        (static_cast<int32_t>(s.reporting_mode) << SensorInfo::SENSOR_FLAG_SHIFT_REPORTING_MODE) &
        SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE;
    flags |= (static_cast<int32_t>(s.direct_rate) << SensorInfo::SENSOR_FLAG_SHIFT_DIRECT_REPORT) &
             SensorInfo::SENSOR_FLAG_BITS_MASK_DIRECT_REPORT;
    flags |= (s.direct_channels << SensorInfo::SENSOR_FLAG_SHIFT_DIRECT_CHANNEL) &
             SensorInfo::SENSOR_FLAG_BITS_MASK_DIRECT_CHANNEL;
    return flags;
}

double noise_sd_at_rate(const ErrorModel& e, double rate_hz) {
    // A zero, negative, NaN or infinite rate gives 0, even for an RMS-rated part.
    if (!std::isfinite(rate_hz) || !(rate_hz > 0.0)) return 0.0;
    if (e.noise_rms > 0.0) return e.noise_rms;
    // Example: a density of 0.001 units/√Hz at 200 Hz is 0.001 × √100 = 0.01 units.
    return e.noise_density * std::sqrt(rate_hz / 2.0);
}

}  // namespace qelvo::profile
