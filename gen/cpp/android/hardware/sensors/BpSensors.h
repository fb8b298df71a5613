// Proxy of a remote ISensors: each operation is one synchronous transaction; a transport
// failure comes back as a status carrying its code.
#pragma once

#include <android/binder_interface_utils.h>

#include "android/hardware/sensors/ISensors.h"

namespace aidl::android::hardware::sensors {

// Client side of ISensors: each override below is defined in BpSensors.cpp and turns the call into
// one transaction on the binder held by BpCInterface, with no state of its own between calls.
class BpSensors : public ::ndk::BpCInterface<ISensors> {
  public:
    // Explicit, so a bare SpAIBinder never becomes a proxy by implicit conversion; the binder is
    // handed to BpCInterface, and asBinder() returns it later.
    explicit BpSensors(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}
    // Destroying the proxy only releases its binder reference held by the base class.
    ~BpSensors() override = default;

    ::ndk::ScopedAStatus activate(int32_t in_sensorHandle, bool in_enabled) override;
    ::ndk::ScopedAStatus batch(int32_t in_sensorHandle, int64_t in_samplingPeriodNs,
                               int64_t in_maxReportLatencyNs) override;
    ::ndk::ScopedAStatus configDirectReport(int32_t in_sensorHandle, int32_t in_channelHandle,
                                            RateLevel in_rate, int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus flush(int32_t in_sensorHandle) override;
    ::ndk::ScopedAStatus getSensorsList(std::vector<SensorInfo>* _aidl_return) override;
    ::ndk::ScopedAStatus initialize(
        const EventQueueDescriptor& in_eventQueueDescriptor,
        const WakeLockQueueDescriptor& in_wakeLockDescriptor,
        const std::shared_ptr<ISensorsCallback>& in_sensorsCallback) override;
    ::ndk::ScopedAStatus injectSensorData(const Event& in_event) override;
    ::ndk::ScopedAStatus registerDirectChannel(const SharedMemInfo& in_mem,
                                               int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus setOperationMode(OperationMode in_mode) override;
    ::ndk::ScopedAStatus unregisterDirectChannel(int32_t in_channelHandle) override;
};

}  // namespace aidl::android::hardware::sensors
