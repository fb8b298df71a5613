// The sensor types a profile may declare: the platform's type string, its SensorType, the
// reporting mode the platform fixes for it, and whether it must be a wake-up sensor.
#pragma once

#include <string_view>

#include "android/hardware/sensors/SensorType.h"
#include "engine/profile/device_profile.h"

namespace qelvo::profile {

struct SensorKind {
    std::string_view type_string;
    ::aidl::android::hardware::sensors::SensorType type;
    ReportingMode mode;
    bool must_wake_up;
};

// The kind named `type_string` ("android.sensor.step_counter"), or null when a profile may not
// declare it.
const SensorKind* find_kind(std::string_view type_string);
// The kind of `type`, or null when a profile may not declare it.
const SensorKind* find_kind(::aidl::android::hardware::sensors::SensorType type);

// "continuous", "on-change", "one-shot", "special": as the format spells them.
std::string_view mode_name(ReportingMode mode);

}  // namespace qelvo::profile
