// QelvoSensors: the ISensors implementation.
//
// Threads: binder threads call the ten operations concurrently; one pump thread, started by the
// first initialize(), writes a batch of events into the event queue every ~20 ms cycle.
// control_mutex guards enabled_sensors and event_queue, and every write into the queue: flush()
// writes under it, and the pump takes it around its write (re-reading event_queue there), so the
// queue's two writers never overlap and a queue is never replaced while a write into it runs.
// initialize() checks and starts the pump thread under the same lock: at most one pump thread.
//
// Failures are silent: an operation whose write cannot happen (no queue, an invalid or full
// queue) still reports success. Nothing is thrown out of an operation or out of the pump.
//
// Lifetime: made through ndk::SharedRefBase::make. The destructor stops the pump (running false)
// and joins it before releasing the queue, so destroying the object is safe; it waits out the
// pump's current sleep, at most 20 ms.
//
// Platform mode (HalMode::kPlatform, chosen at construction) follows the interface's full
// contract instead: handles are checked, each sensor streams at its own requested period on the
// boot-time clock, data injection loops events back, and the idle pump sleeps until a sensor is
// enabled. Its operations live in platform_operations.cpp, its pump in platform_pump.cpp, its
// schedule in platform_schedule.h. There the pump builds and writes every event under
// control_mutex, so an operation that returns has its effect on the stream at once: no event of
// a disabled sensor is written after activate(false) returns, and a flush marker follows every
// event of its sensor already written.
//
// Motion: the pump samples its current MotionSource, which only the pump thread touches. A new
// source is built and handed over on another thread (install_source): it waits in a slot that
// the pump only try_locks at the start of a cycle, and the source it replaces waits there until
// the next install frees it, so the pump never blocks, allocates or frees for a switch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/BnSensors.h"
#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/ISensorsCallback.h"
#include "android/hardware/sensors/SensorInfo.h"
#include "engine/device_params.h"
#include "engine/event_batch.h"
#include "engine/motion_model.h"
#include "engine/motion_source.h"
#include "engine/scenario/scenario.h"
#include "hal/hal_clocks.h"
#include "hal/hal_mode.h"
#include "hal/platform_schedule.h"
#include "transport/aidl_message_queue.h"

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
    using EventQueue = ::android::AidlMessageQueue<Event, SynchronizedReadWrite>;

    // The length of the pump's fixed sleep after each cycle.
    static constexpr int64_t kPumpSleepNs = 20'000'000;

    // The most events the platform-mode pump writes with one wake.
    static constexpr size_t kPlatformBatchCapacity = 64;

    // A device drawn from derive_seed(): the clock, the seed property or the random device; the
    // mode from its property (read_hal_mode). Throws when the random device is needed and
    // cannot be read.
    QelvoSensors();
    // What the device starts with: its seed, its mode, and a scenario to play (or null).
    struct Startup;
    explicit QelvoSensors(Startup startup);
    // Whether initialize() starts the pump thread. With kNone the object never has a thread of
    // its own: initialize() attaches the queue and arms the pump as usual, and a
    // PumpCycleRunner steps it (fuzzers, which need each input to leave nothing running).
    enum class PumpThread { kOnInitialize, kNone };
    // A device with the given parameters and mode (tests, benchmarks, fuzzers); `clocks`
    // replaces the real clocks for every reading the object takes (hal_clocks.h).
    explicit QelvoSensors(const DeviceParams& params, HalMode mode = HalMode::kDefault,
                          uint32_t seed = 0, HalClocks clocks = {},
                          PumpThread pump = PumpThread::kOnInitialize);
    // A device that starts with `startup` playing instead of the hand-held model.

    HalMode mode() const { return hal_mode; }
    ~QelvoSensors() override;

    // What the pump plays, as described to a controller.
    struct SourceInfo {
        std::string name;      // "handheld", "scenario:<name>" or "pose"
        uint32_t seed = 0;     // the seed its values come from
        std::string document;  // the scenario document as JSON text, or empty
        std::shared_ptr<const scenario::Scenario> scenario;  // null for the hand-held model
    };
    // The device's own seed (derive_seed's result, or the one given) and parameters.
    uint32_t seed() const { return device_seed; }
    const DeviceParams& device_params() const { return params; }
    // Hands `source` to the pump, which plays it from its next cycle; any thread, never blocks
    // the pump. A source other than the device's hand-held model is sampled at
    // t = cycle_time(the cycle's first event timestamp, the pump's start).
    void install_source(std::unique_ptr<MotionSource> source, SourceInfo info);
    // The hand-held model with the device's seed and parameters, timed as it always was.
    void install_handheld();
    SourceInfo source_info() const;
    // The seed from derive_seed(), the mode from its property, and the scenario file named by
    // kScenarioProperty. A file that cannot be loaded leaves the hand-held model, with one line
    // on standard error. Throws as derive_seed() does.
    static Startup startup_from_properties();
    // The pump's start on its clock (monotonic, or boot time in platform mode), 0 before it
    // started; and that clock now.
    int64_t pump_start() const { return published_start_ns.load(); }
    int64_t pump_clock_now() const;

    // Adds (enabled) or removes the handle. Any int32 answers success; only the pump's eight
    // handles are kept (the others would produce nothing). Takes effect at the pump's next cycle.
    ::ndk::ScopedAStatus activate(int32_t in_sensorHandle, bool in_enabled) override;
    // Accepted and ignored: the pump keeps its own cycle.
    ::ndk::ScopedAStatus batch(int32_t in_sensorHandle, int64_t in_samplingPeriodNs,
                               int64_t in_maxReportLatencyNs) override;
    // EX_UNSUPPORTED_OPERATION.
    ::ndk::ScopedAStatus configDirectReport(int32_t in_sensorHandle, int32_t in_channelHandle,
                                            ISensors::RateLevel in_rate,
                                            int32_t* _aidl_return) override;
    // Writes one flush-complete event for the handle (not validated) in place into the queue
    // and wakes the reader; writes nothing without a valid queue with room. Always success.
    ::ndk::ScopedAStatus flush(int32_t in_sensorHandle) override;
    // The eight catalogue entries, replacing the list's content.
    ::ndk::ScopedAStatus getSensorsList(std::vector<SensorInfo>* _aidl_return) override;
    // Attaches a new event queue (counters reset), replacing and destroying the previous one,
    // and starts the pump thread if none runs. The wake-lock descriptor and the callback are
    // not used. Success also when the descriptor cannot be mapped (the queue stays invalid).
    ::ndk::ScopedAStatus initialize(
        const Descriptor<Event>& in_eventQueueDescriptor,
        const Descriptor<int32_t>& in_wakeLockDescriptor,
        const std::shared_ptr<ISensorsCallback>& in_sensorsCallback) override;
    // EX_UNSUPPORTED_OPERATION.
    ::ndk::ScopedAStatus injectSensorData(const Event& in_event) override;
    // EX_UNSUPPORTED_OPERATION.
    ::ndk::ScopedAStatus registerDirectChannel(const ISensors::SharedMemInfo& in_mem,
                                               int32_t* _aidl_return) override;
    // Accepted and ignored, for every mode.
    ::ndk::ScopedAStatus setOperationMode(ISensors::OperationMode in_mode) override;
    // Accepted and ignored, for every handle.
    ::ndk::ScopedAStatus unregisterDirectChannel(int32_t in_channelHandle) override;

  private:
    friend class PumpCycleRunner;  // single cycles without the thread (pump_cycle_runner.h)

    // What the pump carries from one cycle to the next; reused, so a cycle allocates nothing.
    struct PumpCycle {
        int64_t start_ns = 0;  // the clock when the pump began: t counts from here
        EnabledSnapshot enabled;
        EventBatch batch;
    };

    // The pump thread's body: one cycle and one fixed sleep, until `running` is found false.
    // In platform mode, platform_pump_loop() instead.
    void pump_loop();
    // The motion at `t` seconds since the pump began: the one place both pumps sample.
    MotionSample sample_motion(double t);
    // Puts `source` in the slot, freeing what the pump left there. Not the pump thread.
    void install(std::unique_ptr<MotionSource> source, bool timed_by_first, SourceInfo described);
    // Takes a source waiting in the slot, if the slot is free now. Pump thread.
    void adopt_source();
    // One cycle without the sleep: snapshot under the lock, sample, batch, write and wake.
    void run_pump_cycle(PumpCycle& cycle);
    // Writes the batch into the queue installed now, and wakes the reader. Under control_mutex.
    void write_batch(const Event* events, size_t count);
    // The same with control_mutex already held; false when nothing was written.
    bool write_batch_locked(const Event* events, size_t count);
    // Fills one flush-complete marker for `handle` in place, stamped by `clock()` read before
    // the slot is reserved, and wakes the reader. control_mutex held; false when nothing was
    // written (no valid queue, no room).
    bool write_flush_marker_locked(int32_t handle, int64_t (*clock)());

    // Platform mode (platform_operations.cpp, platform_pump.cpp).
    ::ndk::ScopedAStatus platform_activate(int32_t handle, bool enabled);
    ::ndk::ScopedAStatus platform_batch(int32_t handle, int64_t period_ns, int64_t latency_ns);
    ::ndk::ScopedAStatus platform_flush(int32_t handle);
    ::ndk::ScopedAStatus platform_initialize(const Descriptor<Event>& queue_descriptor);
    ::ndk::ScopedAStatus platform_inject(const Event& event);
    ::ndk::ScopedAStatus platform_set_operation_mode(ISensors::OperationMode mode);
    // Starts the pump thread if none runs. control_mutex held.
    bool start_pump_locked();
    // Serves the due sensors and sleeps to the next deadline, or until woken when there is none.
    void platform_pump_loop();
    // One pass without the sleep: the events due at `now_ns` written with one wake per
    // buffer's worth. control_mutex held.
    void run_platform_cycle(std::span<Event> buffer, int64_t now_ns);
    // The fixed 20 ms sleep.
    void pump_sleep();

    std::mutex control_mutex;
    std::unique_ptr<EventQueue> event_queue;  // guarded by control_mutex, with its writes
    std::set<int32_t> enabled_sensors;        // guarded by control_mutex
    const DeviceParams params;                // written by the constructor only
    const uint32_t device_seed;
    const HalClocks clocks;  // every clock reading goes through these; written by the constructor

    // The pump thread's source, and whether it is timed by the cycle's first event.
    std::unique_ptr<MotionSource> current_source;
    bool timed_by_first_event = false;
    // The hand-over slot: the pump try_locks it; install_source locks it.
    mutable std::mutex slot_mutex;
    std::unique_ptr<MotionSource> incoming_source;  // guarded by slot_mutex
    bool incoming_timed_by_first_event = false;     // guarded by slot_mutex
    std::unique_ptr<MotionSource> outgoing_source;  // guarded by slot_mutex; freed off the pump
    SourceInfo info;                                // guarded by slot_mutex
    std::atomic<int64_t> published_start_ns{0};

  public:
    struct Startup {
        uint32_t seed = 0;
        HalMode mode = HalMode::kDefault;
        std::unique_ptr<MotionSource> source;  // null: the hand-held model
        SourceInfo info;
    };

  private:
    std::atomic<bool> running{false};
    const HalMode hal_mode;
    const PumpThread pump_policy;
    // Platform mode only, all guarded by control_mutex.
    PlatformSchedule schedule;
    bool injecting = false;     // DATA_INJECTION: no synthetic events
    int64_t pump_start_ns = 0;  // boot-time clock when the pump was started: t counts from here
    std::condition_variable pump_wakeup;  // a schedule change, a new queue, or the end
    std::thread pump_thread;              // started under control_mutex; joined by the destructor
};

}  // namespace qelvo
