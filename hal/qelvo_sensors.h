// QelvoSensors: the ISensors implementation, the binder face of one device.
//
// What the operations do is its mode's (SensorsMode, chosen once at construction): DefaultMode,
// the service's own behaviour (docs/behaviour-notes.md), PlatformMode, the interface's full
// contract, or ProfileMode, a device profile's sensors under that contract (a profile in the
// DeviceStart implies it). This class forwards every operation, holds the parts the modes share
// (the event outlet, the motion slot) and owns the one pump thread, which the first
// initialize() starts.
//
// Threads: binder threads call the ten operations concurrently, and the motion calls from any
// thread. Nothing is thrown out of an operation or out of the pump.
//
// Lifetime: made through ndk::SharedRefBase::make. The destructor stops the pump and joins it
// before the mode and the queue go, so destroying the object is safe; it waits out the pump's
// current sleep, at most 20 ms.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/BnSensors.h"
#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/ISensorsCallback.h"
#include "android/hardware/sensors/SensorInfo.h"
#include "engine/device_params.h"
#include "engine/motion_source.h"
#include "hal/device_start.h"
#include "hal/event_outlet.h"
#include "hal/hal_clocks.h"
#include "hal/hal_mode.h"
#include "hal/motion_slot.h"
#include "hal/pump_thread.h"
#include "hal/sensors_mode.h"

namespace qelvo {

class QelvoSensors : public ::aidl::android::hardware::sensors::BnSensors {
  public:
    using Event = ::aidl::android::hardware::sensors::Event;
    using ISensors = ::aidl::android::hardware::sensors::ISensors;
    using ISensorsCallback = ::aidl::android::hardware::sensors::ISensorsCallback;
    using SensorInfo = ::aidl::android::hardware::sensors::SensorInfo;
    using SynchronizedReadWrite = ::aidl::android::hardware::common::fmq::SynchronizedReadWrite;
    template <typename T>
    using Descriptor =
        ::aidl::android::hardware::common::fmq::MQDescriptor<T, SynchronizedReadWrite>;
    using EventQueue = EventOutlet::EventQueue;
    using SourceInfo = ::qelvo::SourceInfo;

    // The device `start` describes (the service: read_device_start()); `clocks` replaces the
    // real clocks for every reading the object takes (hal_clocks.h); `pump` kStepped makes no
    // pump thread (pump_thread.h: the caller steps the mode).
    explicit QelvoSensors(DeviceStart start, HalClocks clocks = {},
                          PumpStart pump = PumpStart::kOnInitialize);
    // The same for a device with these parameters, playing its hand-held model (tests,
    // benchmarks, the fuzzer).
    explicit QelvoSensors(const DeviceParams& params, HalMode mode = HalMode::kDefault,
                          uint32_t seed = 0, HalClocks clocks = {},
                          PumpStart pump = PumpStart::kOnInitialize);
    ~QelvoSensors() override;

    // The device's own seed and parameters.
    uint32_t seed() const { return motion_.device_seed(); }
    const DeviceParams& device_params() const { return motion_.device_params(); }
    // Hands `source` to the pump, which plays it from its next cycle; any thread, never blocks
    // the pump. It is sampled at t = cycle_time(the cycle's first event timestamp, the pump's
    // start). Once the pump has started, waits for it to take the source and frees the one it
    // replaces (MotionSlot::install).
    void install_source(std::unique_ptr<MotionSource> source, SourceInfo info) {
        mode_->prepare_for_seed(source->seed());
        motion_.install(std::move(source), std::move(info), mode_->pump_start() != 0);
    }
    // The hand-held model with the device's seed and parameters, timed as it always was.
    void install_handheld() {
        mode_->prepare_for_seed(motion_.device_seed());
        motion_.install_handheld(mode_->pump_start() != 0);
    }
    // The device profile served, or null for the described device.
    const std::shared_ptr<const profile::DeviceProfile>& profile() const { return profile_; }
    SourceInfo source_info() const { return motion_.info(); }
    // The pump's start on the mode's clock, 0 before it started; and that clock now.
    int64_t pump_start() const { return mode_->pump_start(); }
    int64_t pump_clock_now() const { return mode_->clock_now(); }

    // The mode this device runs, and the queue's outlet. Also for single steps without the
    // pump thread (DefaultMode::run_cycle, PlatformMode::run_all_due): a caller that steps the
    // mode itself attaches its queue with event_outlet().attach() and never calls initialize().
    const SensorsMode& running_mode() const { return *mode_; }
    SensorsMode& running_mode() { return *mode_; }
    EventOutlet& event_outlet() { return outlet_; }

    ::ndk::ScopedAStatus activate(int32_t in_sensorHandle, bool in_enabled) override;
    ::ndk::ScopedAStatus batch(int32_t in_sensorHandle, int64_t in_samplingPeriodNs,
                               int64_t in_maxReportLatencyNs) override;
    // EX_UNSUPPORTED_OPERATION in every mode.
    ::ndk::ScopedAStatus configDirectReport(int32_t in_sensorHandle, int32_t in_channelHandle,
                                            ISensors::RateLevel in_rate,
                                            int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus flush(int32_t in_sensorHandle) override;
    // The mode's catalogue, replacing the list's content.
    ::ndk::ScopedAStatus getSensorsList(std::vector<SensorInfo>* _aidl_return) override;
    // Attaches a new event queue (counters reset), replacing and destroying the previous one,
    // and starts the pump thread if none runs. The wake-lock descriptor and the callback go to
    // the mode (used in profile mode). Success also when the descriptor cannot be mapped (the
    // queue stays invalid).
    ::ndk::ScopedAStatus initialize(
        const Descriptor<Event>& in_eventQueueDescriptor,
        const Descriptor<int32_t>& in_wakeLockDescriptor,
        const std::shared_ptr<ISensorsCallback>& in_sensorsCallback) override;
    ::ndk::ScopedAStatus injectSensorData(const Event& in_event) override;
    // EX_UNSUPPORTED_OPERATION in every mode.
    ::ndk::ScopedAStatus registerDirectChannel(const ISensors::SharedMemInfo& in_mem,
                                               int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus setOperationMode(ISensors::OperationMode in_mode) override;
    // Accepted and ignored, for every handle, in every mode.
    ::ndk::ScopedAStatus unregisterDirectChannel(int32_t in_channelHandle) override;

  private:
    static HalMode mode_for(HalMode asked, bool has_profile);

    // Destroyed in reverse: the pump is joined first, the queue goes last.
    EventOutlet outlet_;
    MotionSlot motion_;
    const std::shared_ptr<const profile::DeviceProfile> profile_;
    const std::unique_ptr<SensorsMode> mode_;
    PumpThread pump_;
};

}  // namespace qelvo
