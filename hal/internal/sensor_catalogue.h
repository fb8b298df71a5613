// The fixed list of sensors the service announces.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "android/hardware/sensors/SensorInfo.h"

namespace qelvo {

// The eight sensors, handles 1 to 8 in order. Built from literals on every call: no state, safe
// from any thread at any time.
std::vector<aidl::android::hardware::sensors::SensorInfo> sensor_catalogue();

// The same list with the data-injection flag bit set on every entry: the platform mode's
// catalogue, where injectSensorData loops events back.
std::vector<aidl::android::hardware::sensors::SensorInfo> injection_sensor_catalogue();

// What the platform-mode schedule needs of one catalogue entry.
struct SensorLimits {
    aidl::android::hardware::sensors::SensorType type;
    int64_t min_period_ns;  // minDelayUs; 0 for the on-change light sensor
    int64_t max_period_ns;  // maxDelayUs
    bool on_change;
    float resolution;
};

// The limits of `handle`, or nullopt for a handle outside the list.
std::optional<SensorLimits> sensor_limits(int32_t handle);

}  // namespace qelvo
