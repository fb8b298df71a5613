// The fixed list of sensors the service announces.
#pragma once

#include <vector>

#include "android/hardware/sensors/SensorInfo.h"

namespace qelvo {

// The eight sensors, handles 1 to 8 in order. Built from literals on every call: no state, safe
// from any thread at any time.
std::vector<aidl::android::hardware::sensors::SensorInfo> sensor_catalogue();

}  // namespace qelvo
