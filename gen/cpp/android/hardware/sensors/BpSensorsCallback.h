// Proxy of a remote ISensorsCallback: each operation is one synchronous transaction.
#pragma once

#include <android/binder_interface_utils.h>

#include "android/hardware/sensors/ISensorsCallback.h"

namespace aidl::android::hardware::sensors {

// Client side of ISensorsCallback; each of its two operations is sent as one transaction on the
// binder kept by BpCInterface.
class BpSensorsCallback : public ::ndk::BpCInterface<ISensorsCallback> {
  public:
    // Explicit, so a binder becomes a proxy only when constructed on purpose.
    explicit BpSensorsCallback(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}
    ~BpSensorsCallback() override = default;

    ::ndk::ScopedAStatus onDynamicSensorsConnected(
        const std::vector<SensorInfo>& in_sensorInfos) override;
    ::ndk::ScopedAStatus onDynamicSensorsDisconnected(
        const std::vector<int32_t>& in_sensorHandles) override;
};

}  // namespace aidl::android::hardware::sensors
