// Test doubles of both interfaces that write down every call they get, with its arguments, as
// one line of text. RecordingSensors hands its lines back as the names of getSensorsList's
// entries, so a client in another process can see what the service received.
#pragma once

#include <string>
#include <vector>

#include "android/hardware/sensors/BnSensors.h"
#include "android/hardware/sensors/BnSensorsCallback.h"
#include "qelvo/mutex.h"

namespace qelvo::testing {

using aidl::android::hardware::sensors::BnSensors;
using aidl::android::hardware::sensors::BnSensorsCallback;
using aidl::android::hardware::sensors::Event;
using aidl::android::hardware::sensors::ISensors;
using aidl::android::hardware::sensors::ISensorsCallback;
using aidl::android::hardware::sensors::SensorInfo;

// Answers: configDirectReport returns channel * 10 + rate; registerDirectChannel returns the
// size; injectSensorData is refused with EX_UNSUPPORTED_OPERATION; everything else is ok unless
// `fail_with` is set, which every operation (getSensorsList too) then returns instead. During
// initialize it reads each descriptor's content and calls the callback, if any, once per
// operation. Any thread.
class RecordingSensors : public BnSensors {
  public:
    ndk::ScopedAStatus activate(int32_t sensorHandle, bool enabled) override;
    ndk::ScopedAStatus batch(int32_t sensorHandle, int64_t samplingPeriodNs,
                             int64_t maxReportLatencyNs) override;
    ndk::ScopedAStatus configDirectReport(int32_t sensorHandle, int32_t channelHandle,
                                          RateLevel rate, int32_t* result) override;
    ndk::ScopedAStatus flush(int32_t sensorHandle) override;
    ndk::ScopedAStatus getSensorsList(std::vector<SensorInfo>* result) override;
    ndk::ScopedAStatus initialize(const EventQueueDescriptor& eventQueue,
                                  const WakeLockQueueDescriptor& wakeLock,
                                  const std::shared_ptr<ISensorsCallback>& callback) override;
    ndk::ScopedAStatus injectSensorData(const Event& event) override;
    ndk::ScopedAStatus registerDirectChannel(const SharedMemInfo& mem, int32_t* result) override;
    ndk::ScopedAStatus setOperationMode(OperationMode mode) override;
    ndk::ScopedAStatus unregisterDirectChannel(int32_t channelHandle) override;

    std::vector<std::string> calls();
    // The callback initialize last received (empty for none).
    std::shared_ptr<ISensorsCallback> last_callback();
    binder_exception_t fail_with = EX_NONE;

  private:
    ndk::ScopedAStatus record(std::string line);
    Mutex mutex_;
    std::vector<std::string> calls_ GUARDED_BY(mutex_);
    std::shared_ptr<ISensorsCallback> callback_ GUARDED_BY(mutex_);
};

class RecordingCallback : public BnSensorsCallback {
  public:
    ndk::ScopedAStatus onDynamicSensorsConnected(const std::vector<SensorInfo>& infos) override;
    ndk::ScopedAStatus onDynamicSensorsDisconnected(const std::vector<int32_t>& handles) override;
    std::vector<std::string> calls();

  private:
    Mutex mutex_;
    std::vector<std::string> calls_ GUARDED_BY(mutex_);
};

// The content of the file behind a descriptor (at most 64 bytes), or "closed".
std::string content_of(int fd);

}  // namespace qelvo::testing
