// android.hardware.sensors.ISensorsCallback: the framework's callback for dynamic sensors.
//
// The service receives one in ISensors::initialize and never calls it. Operations may run on any
// binder thread, several at once; an implementation does its own locking.
#pragma once

#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "android/hardware/sensors/SensorInfo.h"

namespace aidl::android::hardware::sensors {

class ISensorsCallbackDefault;

class ISensorsCallback : public ::ndk::ICInterface {
  public:
    using DefaultImpl = ISensorsCallbackDefault;
    static constexpr const char* descriptor = "android.hardware.sensors.ISensorsCallback";

    static constexpr transaction_code_t TRANSACTION_onDynamicSensorsConnected =
        FIRST_CALL_TRANSACTION + 0;
    static constexpr transaction_code_t TRANSACTION_onDynamicSensorsDisconnected =
        FIRST_CALL_TRANSACTION + 1;

    ISensorsCallback() = default;
    ~ISensorsCallback() override = default;

    // The object behind a binder: the local object itself, a proxy for a remote (or same-named)
    // one, or empty for a null or foreign binder.
    static std::shared_ptr<ISensorsCallback> fromBinder(const ::ndk::SpAIBinder& binder);
    // An interface reference: its binder as a strong binder, null for an empty pointer.
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<ISensorsCallback>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<ISensorsCallback>* instance);
    // Where proxies turn when the remote side does not know a transaction. Set it at most once
    // (a second set aborts), before any proxy call; returns false for an empty `impl`.
    static bool setDefaultImpl(const std::shared_ptr<ISensorsCallback>& impl);
    static const std::shared_ptr<ISensorsCallback>& getDefaultImpl();

    virtual ::ndk::ScopedAStatus onDynamicSensorsConnected(
        const std::vector<SensorInfo>& in_sensorInfos) = 0;
    virtual ::ndk::ScopedAStatus onDynamicSensorsDisconnected(
        const std::vector<int32_t>& in_sensorHandles) = 0;

  private:
    static std::shared_ptr<ISensorsCallback> default_impl;
};

// Answers every operation with STATUS_UNKNOWN_TRANSACTION; has no binder.
class ISensorsCallbackDefault : public ISensorsCallback {
  public:
    ::ndk::ScopedAStatus onDynamicSensorsConnected(
        const std::vector<SensorInfo>& in_sensorInfos) override;
    ::ndk::ScopedAStatus onDynamicSensorsDisconnected(
        const std::vector<int32_t>& in_sensorHandles) override;
    ::ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::android::hardware::sensors
