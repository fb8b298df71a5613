// Accuracy of a sample (int8 on the wire and in the Event record).
#pragma once

#include <cstdint>

namespace aidl::android::hardware::sensors {

enum class SensorStatus : int8_t {
    NO_CONTACT = -1,
    UNRELIABLE = 0,
    ACCURACY_LOW = 1,
    ACCURACY_MEDIUM = 2,
    ACCURACY_HIGH = 3,
};

}  // namespace aidl::android::hardware::sensors
