// android.hardware.sensors.ISensors: the sensors HAL interface.
//
// No interface version or hash transactions. Operations may run on any binder thread, several
// at once; an implementation does its own locking. Each returns a status; unsupported
// operations answer EX_UNSUPPORTED_OPERATION. Arguments decoded from a transaction (and their
// file descriptors) live only until the operation returns: keep a duplicate of any descriptor
// needed afterwards.
#pragma once

#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "android/hardware/common/NativeHandle.h"
#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/ISensorsCallback.h"
#include "android/hardware/sensors/SensorInfo.h"

namespace aidl::android::hardware::sensors {

class ISensorsDefault;

class ISensors : public ::ndk::ICInterface {
  public:
    using DefaultImpl = ISensorsDefault;
    static constexpr const char* descriptor = "android.hardware.sensors.ISensors";

    // A shared-memory region offered for a direct report channel. Owns its handle's
    // descriptors, so it is move-only.
    class SharedMemInfo {
      public:
        static constexpr const char* descriptor = "android.hardware.sensors.ISensors.SharedMemInfo";

        enum class SharedMemFormat : int32_t { SENSORS_EVENT = 1 };
        enum class SharedMemType : int32_t { ASHMEM = 1, GRALLOC = 2 };

        SharedMemType type = SharedMemType(0);
        SharedMemFormat format = SharedMemFormat(0);
        int32_t size = 0;
        ::aidl::android::hardware::common::NativeHandle memoryHandle;

        bool operator==(const SharedMemInfo&) const = default;

        binder_status_t readFromParcel(const AParcel* parcel);
        binder_status_t writeToParcel(AParcel* parcel) const;
    };

    enum class RateLevel : int32_t { STOP = 0, NORMAL = 1, FAST = 2, VERY_FAST = 3 };
    enum class OperationMode : int32_t { NORMAL = 0, DATA_INJECTION = 1 };

    static constexpr int32_t ERROR_NO_MEMORY = -12;
    static constexpr int32_t ERROR_BAD_VALUE = -22;
    static constexpr int32_t WAKE_LOCK_TIMEOUT_SECONDS = 1;
    static constexpr int32_t EVENT_QUEUE_FLAG_BITS_READ_AND_PROCESS = 1;
    static constexpr int32_t EVENT_QUEUE_FLAG_BITS_EVENTS_READ = 2;
    static constexpr int32_t WAKE_LOCK_QUEUE_FLAG_BITS_DATA_WRITTEN = 1;

    using EventQueueDescriptor = ::aidl::android::hardware::common::fmq::MQDescriptor<
        Event, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;
    using WakeLockQueueDescriptor = ::aidl::android::hardware::common::fmq::MQDescriptor<
        int32_t, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

    static constexpr transaction_code_t TRANSACTION_activate = FIRST_CALL_TRANSACTION + 0;
    static constexpr transaction_code_t TRANSACTION_batch = FIRST_CALL_TRANSACTION + 1;
    static constexpr transaction_code_t TRANSACTION_configDirectReport = FIRST_CALL_TRANSACTION + 2;
    static constexpr transaction_code_t TRANSACTION_flush = FIRST_CALL_TRANSACTION + 3;
    static constexpr transaction_code_t TRANSACTION_getSensorsList = FIRST_CALL_TRANSACTION + 4;
    static constexpr transaction_code_t TRANSACTION_initialize = FIRST_CALL_TRANSACTION + 5;
    static constexpr transaction_code_t TRANSACTION_injectSensorData = FIRST_CALL_TRANSACTION + 6;
    static constexpr transaction_code_t TRANSACTION_registerDirectChannel =
        FIRST_CALL_TRANSACTION + 7;
    static constexpr transaction_code_t TRANSACTION_setOperationMode = FIRST_CALL_TRANSACTION + 8;
    static constexpr transaction_code_t TRANSACTION_unregisterDirectChannel =
        FIRST_CALL_TRANSACTION + 9;

    ISensors() = default;
    ~ISensors() override = default;

    // The object behind a binder: the local object itself, a proxy for a remote (or same-named)
    // one, or empty for a null or foreign binder.
    static std::shared_ptr<ISensors> fromBinder(const ::ndk::SpAIBinder& binder);
    // An interface reference: its binder as a strong binder, null for an empty pointer.
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<ISensors>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<ISensors>* instance);
    // Where proxies turn when the remote side does not know a transaction. Set it at most once
    // (a second set aborts), before any proxy call; returns false for an empty `impl`.
    static bool setDefaultImpl(const std::shared_ptr<ISensors>& impl);
    static const std::shared_ptr<ISensors>& getDefaultImpl();

    virtual ::ndk::ScopedAStatus activate(int32_t in_sensorHandle, bool in_enabled) = 0;
    virtual ::ndk::ScopedAStatus batch(int32_t in_sensorHandle, int64_t in_samplingPeriodNs,
                                       int64_t in_maxReportLatencyNs) = 0;
    virtual ::ndk::ScopedAStatus configDirectReport(int32_t in_sensorHandle,
                                                    int32_t in_channelHandle, RateLevel in_rate,
                                                    int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus flush(int32_t in_sensorHandle) = 0;
    virtual ::ndk::ScopedAStatus getSensorsList(std::vector<SensorInfo>* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus initialize(
        const EventQueueDescriptor& in_eventQueueDescriptor,
        const WakeLockQueueDescriptor& in_wakeLockDescriptor,
        const std::shared_ptr<ISensorsCallback>& in_sensorsCallback) = 0;
    virtual ::ndk::ScopedAStatus injectSensorData(const Event& in_event) = 0;
    virtual ::ndk::ScopedAStatus registerDirectChannel(const SharedMemInfo& in_mem,
                                                       int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus setOperationMode(OperationMode in_mode) = 0;
    virtual ::ndk::ScopedAStatus unregisterDirectChannel(int32_t in_channelHandle) = 0;

  private:
    static std::shared_ptr<ISensors> default_impl;
};

// Answers every operation with STATUS_UNKNOWN_TRANSACTION; has no binder.
class ISensorsDefault : public ISensors {
  public:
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
    ::ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::android::hardware::sensors
