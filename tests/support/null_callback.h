// A sensors callback that accepts every notice and does nothing: for clients that must hand
// initialize a callback but do not watch dynamic sensors.
#pragma once

#include <cstdint>
#include <vector>

#include <android/binder_auto_utils.h>

#include "android/hardware/sensors/BnSensorsCallback.h"
#include "android/hardware/sensors/SensorInfo.h"

namespace qelvo::test_support {

class NullCallback : public ::aidl::android::hardware::sensors::BnSensorsCallback {
  public:
    ::ndk::ScopedAStatus onDynamicSensorsConnected(
        const std::vector<::aidl::android::hardware::sensors::SensorInfo>&) override {
        return ::ndk::ScopedAStatus::ok();
    }
    ::ndk::ScopedAStatus onDynamicSensorsDisconnected(const std::vector<int32_t>&) override {
        return ::ndk::ScopedAStatus::ok();
    }
};

}  // namespace qelvo::test_support
