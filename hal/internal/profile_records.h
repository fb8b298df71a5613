// The records the profile mode hands out: its sensor list, built from the profile, and the event
// of one sensor filled from its reading, in the payload member the platform reads for its type.
// Pure code: no state, any thread.
#pragma once

#include <cstdint>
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

}  // namespace qelvo
