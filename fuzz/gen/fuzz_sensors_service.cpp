#include "fuzz_sensors_service.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace qelvo::fuzz {

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::android::hardware::sensors::BnSensors;
using aidl::android::hardware::sensors::Event;
using aidl::android::hardware::sensors::ISensorsCallback;
using aidl::android::hardware::sensors::SensorInfo;
using ndk::ScopedAStatus;

// Duplicates and inspects each descriptor, then lets the duplicates go.
void touch(const NativeHandle& handle) {
    for (const ndk::ScopedFileDescriptor& fd : handle.fds) {
        ndk::ScopedFileDescriptor copy = fd.dup();
        struct stat st {};
        if (copy.get() >= 0) (void)fstat(copy.get(), &st);
    }
}

class FuzzSensors : public BnSensors {
  public:
    ScopedAStatus activate(int32_t, bool) override { return ScopedAStatus::ok(); }
    ScopedAStatus batch(int32_t, int64_t, int64_t) override { return ScopedAStatus::ok(); }
    ScopedAStatus configDirectReport(int32_t, int32_t, RateLevel, int32_t*) override {
        return ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
    }
    ScopedAStatus flush(int32_t handle) override {
        if (handle < 1 || handle > 8) return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        return ScopedAStatus::ok();
    }
    ScopedAStatus getSensorsList(std::vector<SensorInfo>* list) override {
        SensorInfo info;
        info.sensorHandle = 1;
        info.name = "BMI270 Accelerometer";
        info.vendor = "Bosch";
        list->push_back(info);
        return ScopedAStatus::ok();
    }
    ScopedAStatus initialize(const EventQueueDescriptor& events,
                             const WakeLockQueueDescriptor& wakeLock,
                             const std::shared_ptr<ISensorsCallback>&) override {
        touch(events.handle);
        touch(wakeLock.handle);
        return ScopedAStatus::ok();
    }
    ScopedAStatus injectSensorData(const Event&) override {
        return ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
    }
    ScopedAStatus registerDirectChannel(const SharedMemInfo& mem, int32_t*) override {
        touch(mem.memoryHandle);
        return ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
    }
    ScopedAStatus setOperationMode(OperationMode) override { return ScopedAStatus::ok(); }
    ScopedAStatus unregisterDirectChannel(int32_t) override { return ScopedAStatus::ok(); }
};

}  // namespace

std::shared_ptr<BnSensors> make_fuzz_service() { return ndk::SharedRefBase::make<FuzzSensors>(); }

}  // namespace qelvo::fuzz
