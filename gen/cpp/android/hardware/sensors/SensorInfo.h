// One entry of the sensor list. Fields are in parcel order.
#pragma once

#include <cstdint>
#include <string>

#include <android/binder_parcel.h>

#include "android/hardware/sensors/SensorType.h"

namespace aidl::android::hardware::sensors {

class SensorInfo {
  public:
    static constexpr const char* descriptor = "android.hardware.sensors.SensorInfo";

    // Bits of `flags`. Bits 1 to 3 hold the reporting mode (MASK_REPORTING_MODE).
    enum : int32_t {
        SENSOR_FLAG_BITS_WAKE_UP = 1,
        // Continuous mode is zero inside the mode bits, so test modes as (flags &
        // MASK_REPORTING_MODE) == value, never as a bit; for flags 3, 3 & 0xE is 2, on-change,
        // with wake-up set.
        SENSOR_FLAG_BITS_CONTINUOUS_MODE = 0,
        SENSOR_FLAG_BITS_ON_CHANGE_MODE = 2,
        SENSOR_FLAG_BITS_ONE_SHOT_MODE = 4,
        // After SHIFT_REPORTING_MODE this is mode value 3, the largest that fits the three mode
        // bits.
        SENSOR_FLAG_BITS_SPECIAL_REPORTING_MODE = 6,
        SENSOR_FLAG_BITS_DATA_INJECTION = 0x10,
        SENSOR_FLAG_BITS_DYNAMIC_SENSOR = 0x20,
        SENSOR_FLAG_BITS_ADDITIONAL_INFO = 0x40,
        SENSOR_FLAG_BITS_DIRECT_CHANNEL_ASHMEM = 0x400,
        SENSOR_FLAG_BITS_DIRECT_CHANNEL_GRALLOC = 0x800,
        SENSOR_FLAG_BITS_MASK_REPORTING_MODE = 0xE,
        // Bits 7 to 9, read as (flags & 0x380) >> 7; flags 0x100 gives 2.
        SENSOR_FLAG_BITS_MASK_DIRECT_REPORT = 0x380,
        // The union of the ashmem and gralloc bits, 0x400 | 0x800.
        SENSOR_FLAG_BITS_MASK_DIRECT_CHANNEL = 0xC00,
        SENSOR_FLAG_SHIFT_REPORTING_MODE = 1,
        SENSOR_FLAG_SHIFT_DATA_INJECTION = 4,
        SENSOR_FLAG_SHIFT_DIRECT_REPORT = 7,
        SENSOR_FLAG_SHIFT_DIRECT_CHANNEL = 10,
    };

    int32_t sensorHandle = 0;
    std::string name;
    std::string vendor;
    int32_t version = 0;
    // Travels as its underlying type, like every enumeration field.
    SensorType type = SensorType(0);
    std::string typeAsString;
    float maxRange = 0.0f;
    float resolution = 0.0f;
    float power = 0.0f;
    int32_t minDelayUs = 0;
    int32_t fifoReservedEventCount = 0;
    int32_t fifoMaxEventCount = 0;
    std::string requiredPermission;
    int32_t maxDelayUs = 0;
    int32_t flags = 0;

    // Compares all fifteen fields memberwise, floats with ordinary float equality.
    bool operator==(const SensorInfo&) const = default;
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;
};

}  // namespace aidl::android::hardware::sensors
