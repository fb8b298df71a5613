// A sensors HAL double for the conformance checks: a platform-mode QelvoSensors of this process
// whose events reach the caller's queue through a relay thread, with one behaviour regressed
// (Fault) to what the default mode, or a plain bug, would do. With Fault::kNone it keeps the full
// contract: the relay is drained inside activate, so nothing of a sensor reaches the caller's
// queue once activate(false) has returned.
//
// Calls may come from any thread; the destructor stops and joins the relay.
#pragma once

#include <android/binder_auto_utils.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "android/hardware/sensors/BnSensors.h"
#include "hal/qelvo_sensors.h"
#include "qelvo/mutex.h"
#include "transport/event_queue_reader.h"

namespace qelvo::testing {

enum class Fault {
    kNone,
    kAcceptsInvalidBatch,      // a refused batch answers ok
    kAcceptsUnknownActivate,   // a refused activate answers ok
    kFlushRefusalAnswersOk,    // a refused flush answers ok, writes nothing
    kFlushMarkerForAnyHandle,  // a refused flush answers ok and writes a marker
    kInitializeKeepsEnabled,   // initialize re-enables what was enabled, at its period
    kFixedCycleRate,           // every period asked becomes 20 ms
    kLateDeactivation,         // activate(false) takes effect 30 ms after it returns
    kLateWrites,               // events reach the caller 40 ms after they are written
    kReplaysDisabledWindow,    // late deactivation, its events held back until reactivation
    kLightRepeats,             // every light event written twice
    kNoInjection,              // no data injection, not advertised
    // Timing, against the platform's thresholds (tools/sensorctl/conformance_timing.h).
    kRate85,          // every period asked is served at 85 % of its rate
    kRate95,          // at 95 %: within the platform's band, outside our own ±1 %
    kRate230,         // at 230 %
    kJitter4,         // every other sample stamped 4 % of its interval late
    kLateFirstEvent,  // no sample for 400 ms plus three periods after activate
    kSlowDelivery,    // every event reaches the caller 200 ms after it is written
    // Not a regression: a busy machine, as the caller sees it.
    kSlowReply,  // activate answers 60 ms after it took effect
};

class RegressedSensors : public ::aidl::android::hardware::sensors::BnSensors {
  public:
    using Event = ::aidl::android::hardware::sensors::Event;
    using SensorInfo = ::aidl::android::hardware::sensors::SensorInfo;

    explicit RegressedSensors(Fault fault);
    ~RegressedSensors() override;

    ::ndk::ScopedAStatus activate(int32_t handle, bool enabled) override;
    ::ndk::ScopedAStatus batch(int32_t handle, int64_t period_ns, int64_t latency_ns) override;
    ::ndk::ScopedAStatus configDirectReport(int32_t handle, int32_t channel, RateLevel rate,
                                            int32_t* out) override;
    ::ndk::ScopedAStatus flush(int32_t handle) override;
    ::ndk::ScopedAStatus getSensorsList(std::vector<SensorInfo>* out) override;
    ::ndk::ScopedAStatus initialize(
        const EventQueueDescriptor& events, const WakeLockQueueDescriptor& wake_lock,
        const std::shared_ptr<::aidl::android::hardware::sensors::ISensorsCallback>& callback)
        override;
    ::ndk::ScopedAStatus injectSensorData(const Event& event) override;
    ::ndk::ScopedAStatus registerDirectChannel(const SharedMemInfo& mem, int32_t* out) override;
    ::ndk::ScopedAStatus setOperationMode(OperationMode mode) override;
    ::ndk::ScopedAStatus unregisterDirectChannel(int32_t channel) override;

  private:
    using Clock = std::chrono::steady_clock;
    // Moves what the inner service wrote to the caller's queue, as the fault has it.
    void relay_locked() REQUIRES(mutex_);
    void write_locked(const std::vector<Event>& events) REQUIRES(mutex_);
    // The timing faults' change to one sample read from the inner service; false drops it.
    bool retime_locked(Event& e) REQUIRES(mutex_);

    const Fault fault_;
    const std::shared_ptr<QelvoSensors> inner_;
    Mutex mutex_;
    std::optional<EventQueueReader> inner_queue_ GUARDED_BY(mutex_);
    std::unique_ptr<QelvoSensors::EventQueue> outer_ GUARDED_BY(mutex_);
    std::set<int32_t> enabled_ GUARDED_BY(mutex_);                         // as the caller asked
    std::map<int32_t, int64_t> periods_ GUARDED_BY(mutex_);                // as the caller asked
    std::map<int32_t, Clock::time_point> pending_off_ GUARDED_BY(mutex_);  // late deactivations
    std::map<int32_t, std::vector<Event>> replay_ GUARDED_BY(mutex_);      // held while "disabled"
    std::deque<std::pair<Clock::time_point, Event>> held_ GUARDED_BY(mutex_);
    std::map<int32_t, SensorInfo> catalogue_;                                // by handle, fixed
    std::map<int32_t, int64_t> activated_ns_ GUARDED_BY(mutex_);             // boot-time clock
    std::map<int32_t, std::pair<int64_t, size_t>> last_ GUARDED_BY(mutex_);  // stamp, count
    std::atomic<bool> stop_{false};
    std::thread relay_;
};

}  // namespace qelvo::testing
