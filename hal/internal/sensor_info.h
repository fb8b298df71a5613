// A sensor-list entry from what a catalogue knows of its sensor: the one place SensorInfo is
// filled, for the described device's list and for a profile's. Pure code, any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "android/hardware/sensors/SensorInfo.h"
#include "android/hardware/sensors/SensorType.h"

namespace qelvo {

struct SensorDescription {
    int32_t handle = 0;
    std::string_view name;
    std::string_view vendor;
    int32_t version = 1;
    ::aidl::android::hardware::sensors::SensorType type{};
    std::string_view type_string;
    float max_range = 0.0f;
    float resolution = 0.0f;
    float power_ma = 0.0f;
    int32_t min_delay_us = 0;
    int32_t max_delay_us = 0;
    int32_t fifo_reserved = 0;
    int32_t fifo_max = 0;
    int32_t flags = 0;
};

// The entry `d` describes; no permission is required to read any sensor. Throws
// std::bad_alloc.
::aidl::android::hardware::sensors::SensorInfo sensor_info(const SensorDescription& d);

}  // namespace qelvo
