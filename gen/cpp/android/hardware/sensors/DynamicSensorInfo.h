// Connection or disconnection of a dynamic sensor; a member of Event::EventPayload.
// The record is a fixed 24-byte part of the Event value area (Event.h checks the layout).
#pragma once

#include <array>
#include <cstdint>

#include <android/binder_parcel.h>

namespace aidl::android::hardware::sensors {

class DynamicSensorInfo {
  public:
    static constexpr const char* descriptor = "android.hardware.sensors.DynamicSensorInfo";

    class Uuid {
      public:
        static constexpr const char* descriptor = "android.hardware.sensors.DynamicSensorInfo.Uuid";
        std::array<uint8_t, 16> values = {};
        bool operator==(const Uuid&) const = default;
        binder_status_t readFromParcel(const AParcel* parcel);
        binder_status_t writeToParcel(AParcel* parcel) const;
    };

    bool connected = false;
    int32_t sensorHandle = 0;
    Uuid uuid;

    bool operator==(const DynamicSensorInfo&) const = default;
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;
};

}  // namespace aidl::android::hardware::sensors
