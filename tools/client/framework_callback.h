// The framework's callback, handed to initialize: the service never calls it (it has no
// dynamic sensors), and both notices just succeed.
#pragma once

#include <cstdint>
#include <vector>

#include <android/binder_auto_utils.h>

#include "android/hardware/sensors/BnSensorsCallback.h"
#include "android/hardware/sensors/SensorInfo.h"

namespace qelvo::client {

class FrameworkCallback : public ::aidl::android::hardware::sensors::BnSensorsCallback {
  public:
    ::ndk::ScopedAStatus onDynamicSensorsConnected(
        const std::vector<::aidl::android::hardware::sensors::SensorInfo>&) override {
        return ::ndk::ScopedAStatus::ok();
    }
    ::ndk::ScopedAStatus onDynamicSensorsDisconnected(const std::vector<int32_t>&) override {
        return ::ndk::ScopedAStatus::ok();
    }
};

}  // namespace qelvo::client
