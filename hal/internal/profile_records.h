// The records the profile mode hands out: its sensor list, built from the profile, and the event
// of one sensor filled from its reading, in the payload member the platform reads for its type.
// Pure code: no state, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/SensorInfo.h"
#include "engine/profile/device_profile.h"
#include "engine/profile/profile_sampler.h"

namespace qelvo {

// One entry per profile sensor, in profile order: what the profile declares, flags from
// profile::sensor_flags. Throws std::bad_alloc.
std::vector<::aidl::android::hardware::sensors::SensorInfo> profile_catalogue(
    const profile::DeviceProfile& profile);

// Fills `out` with `sensor`'s event carrying `reading`, stamped `timestamp_ns`: vec3 (status
// high accuracy) for the three-axis sensors, uncal (values then biases) for the uncalibrated
// ones, data (x, y, z, w, heading accuracy -1: unknown) for the rotation vector and the
// geomagnetic one, vec4 for the game rotation vector, scalar for the rest (light, pressure,
// proximity, hinge angle, and 1.0 for the step detector and significant motion). The step
// counter is fill_step_count's.
void fill_profile_event(const profile::ProfileSensor& sensor, const profile::SensorReading& reading,
                        int64_t timestamp_ns, ::aidl::android::hardware::sensors::Event& out);

// Fills `out` with step counter `sensor`'s event: `count` in the stepCount member.
void fill_step_count(const profile::ProfileSensor& sensor, uint64_t count, int64_t timestamp_ns,
                     ::aidl::android::hardware::sensors::Event& out);

// The additional-info frame written when a marked sensor ("additional_info" in its profile) is
// activated: AINFO_BEGIN, AINFO_INTERNAL_TEMPERATURE (kInternalTemperatureC, °C), AINFO_SAMPLING
// (the served period and its jitter, seconds: 0, every stamp lies on the period's grid),
// AINFO_END; type ADDITIONAL_INFO, the sensor's handle, all stamped `timestamp_ns`. A frame's
// serial is its place among the frames of its type in the report: 0 for each here.
inline constexpr size_t kAdditionalInfoFrames = 4;
inline constexpr float kInternalTemperatureC = 30.0f;
void fill_additional_info(const profile::ProfileSensor& sensor, int64_t period_ns,
                          int64_t timestamp_ns,
                          std::span<::aidl::android::hardware::sensors::Event, kAdditionalInfoFrames> out);

}  // namespace qelvo
