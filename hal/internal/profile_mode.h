// ProfileMode: a device profile's sensors under the platform mode's contract. Handles are checked
// against the profile, each sensor is served at its own requested period on the boot-time clock
// (ProfileSchedule), data injection loops events back, and the idle pump sleeps until an
// operation gives it work.
//
// Values: every sensor's reading from one ProfileSampler (seed: the playing source's; rates:
// 1e9 / each requested period), for the motion source's sample and surroundings at
// t = (deadline - pump start) / 1e9, so a stream equals what qelvo-sim --profile computes for
// that seed, those rates and those t. Reporting modes as the platform defines them: continuous
// at its period; on-change on activation and then when its value changes; one-shot once, at the
// moment the motion gives, then off (its flush refused, no marker); the step detector one event
// per step stamped with the step's moment; the step counter counts steps while it is active.
//
// Batching: a sensor batched with a latency above 0 (and a wake-up sensor always) puts its events
// into its FIFO (EventFifos, of its declared fifoMaxEventCount), delivered when due, still
// stamped with their sample times; flush() delivers them before its marker, activate(false)
// before it returns (what does not fit is dropped and counted), initialize() empties them all.
//
// Threads and memory: as PlatformMode, the pump builds and writes every event under
// control_mutex, and every operation changes the schedule under it. The pump never allocates:
// the schedule and the readings are sized at construction, and a sampler for new rates (batch)
// or a new source's seed (prepare_for_seed) is built by the operation, off the pump. The motion
// slot's source is asked (steps, significant motion) only under control_mutex, which the pump
// holds while it adopts and samples.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/profile/device_profile.h"
#include "engine/profile/profile_sampler.h"
#include "hal/internal/direct_reports.h"
#include "hal/internal/event_fifos.h"
#include "hal/internal/dynamic_sensors.h"
#include "hal/internal/injection_gate.h"
#include "hal/internal/profile_schedule.h"
#include "hal/internal/wake_lock_keeper.h"
#include "hal/internal/served_faults.h"
#include "hal/sensors_mode.h"

namespace qelvo {

class ProfileMode final : public SensorsMode {
  public:
    // The most events the pump writes with one wake.
    static constexpr size_t kBatchCapacity = 64;

    // `parts.profile` is not null.
    explicit ProfileMode(ModeParts parts);

    const char* name() const override { return "profile"; }
    scenario::ScenarioMode scenario_mode() const override {
        return scenario::ScenarioMode::platform;
    }
    std::vector<SensorInfo> catalogue() const override;
    int64_t clock_now() const override { return clocks_.boottime_ns(); }

    ::ndk::ScopedAStatus activate(int32_t handle, bool enabled) override;
    ::ndk::ScopedAStatus batch(int32_t handle, int64_t period_ns, int64_t latency_ns) override;
    ::ndk::ScopedAStatus flush(int32_t handle) override;
    ::ndk::ScopedAStatus initialize(const FrameworkLink& link, PumpStarter& pump) override;
    ::ndk::ScopedAStatus inject(const Event& event) override;
    ::ndk::ScopedAStatus set_operation_mode(ISensors::OperationMode mode) override;
    void prepare_for_seed(uint32_t seed) override;
    // Each component's own keys (e.g. "fifos").
    void describe_state(nlohmann::json& out) const override;

    // Dynamic sensors (profile_dynamic.cpp): the control interface chooses a sensor's state;
    // the playing scenario's connect and disconnect windows override the choice while active.
    // Connecting lists the sensor and announces it to the framework's callback; disconnecting
    // delivers its held events, ends its events (it is deactivated), unlists it and announces
    // that. The call returns once its notice is made; the callback is called after
    // control_mutex is released.
    ::ndk::ScopedAStatus set_dynamic_connected(std::string_view name, bool connected) override
        EXCLUDES(outlet_.control_mutex);

    // Direct channels (profile_direct.cpp): a sealed memfd registered as a ring, each sensor
    // started at a level its profile offers on that channel type; the pump writes the records.
    ::ndk::ScopedAStatus register_direct_channel(const ISensors::SharedMemInfo& mem,
                                                 int32_t* channel) override;
    ::ndk::ScopedAStatus config_direct_report(int32_t sensor, int32_t channel,
                                              ISensors::RateLevel rate, int32_t* token) override;
    ::ndk::ScopedAStatus unregister_direct_channel(int32_t channel) override;

    void pump_loop(const std::atomic<bool>& running) override;
    void wake_pump() override { pump_wakeup.notify_all(); }

    // One pass without the sleep: the events due at `now_ns`, oldest deadline first, written
    // with one wake per buffer's worth. The pump thread's step.
    void run_due_locked(std::span<Event> buffer, int64_t now_ns) REQUIRES(outlet_.control_mutex);
    // The same taking the lock: a step for a test or benchmark whose mode has no pump thread
    // (PumpStart::kStepped). Deadlines come on the grid up to `now_ns`, so stepping the clock
    // forward serves every deadline passed.
    void run_due(std::span<Event> buffer, int64_t now_ns) EXCLUDES(outlet_.control_mutex);

  private:
    // The profile index of `handle`, or nullopt for a handle it does not declare or a dynamic
    // sensor that is not connected. Any thread.
    std::optional<size_t> index_of(int32_t handle) const;
    // Motion time of the boot-time instant `ns`: the playing source's own t.
    double t_of(int64_t ns) const REQUIRES(outlet_.control_mutex) {
        return source_time(ns, pump_start_ns, motion_.offset_ns());
    }
    std::vector<double> rates_locked() const REQUIRES(outlet_.control_mutex);
    // Builds the sampler (and the spare, when one waits) for the current rates. Allocates.
    void rebuild_samplers_locked() REQUIRES(outlet_.control_mutex);
    // Starts sensor `i`'s spell at `now_ns` (reporting state from the source), and ends it.
    void begin_spell_locked(size_t i, int64_t now_ns) REQUIRES(outlet_.control_mutex);
    void end_spell_locked(size_t i, int64_t now_ns) REQUIRES(outlet_.control_mutex);
    // The pump took a new source at `now_ns`: its sampler, and step state counted from now.
    void source_changed_locked(int64_t now_ns) REQUIRES(outlet_.control_mutex);
    // The events due at `now_ns` into `out`; stops early, leaving the rest due, when a
    // deadline's events might not fit. Returns the count written.
    size_t collect_due_locked(int64_t now_ns, std::span<Event> out) REQUIRES(outlet_.control_mutex);
    // Serves sensor `i` at `deadline_ns` into `out` (room for kBatchCapacity events is not
    // assumed: at most `out.size()`); returns the count written.
    size_t serve_locked(size_t i, int64_t deadline_ns, std::span<Event> out)
        REQUIRES(outlet_.control_mutex);
    // Batching (profile_fifos.cpp). Serves sensor `i`, which holds, at `deadline_ns` into its
    // FIFO, `scratch` lending the room to build its events in.
    void hold_locked(size_t i, int64_t deadline_ns, std::span<Event> scratch)
        REQUIRES(outlet_.control_mutex);
    // Writes as many of sensor `i`'s held events as the queue has room for, oldest first, then
    // the flush markers waiting behind them; a stalled wake-up sensor with room again resumes.
    void deliver_locked(size_t i) REQUIRES(outlet_.control_mutex);
    // describe's "active": the sensors the framework has on, in profile order, taking the lock.
    void describe_active(nlohmann::json& out) const EXCLUDES(outlet_.control_mutex);
    // describe's "fifos", taking the lock.
    void describe_fifos(nlohmann::json& out) const EXCLUDES(outlet_.control_mutex);
    // Delivers every FIFO due at `now_ns`.
    void deliver_due_locked(int64_t now_ns) REQUIRES(outlet_.control_mutex);
    // Writes `count` events through the outlet (false: nothing written); the wake-up sensors'
    // events among them hold the wake lock until acknowledged (profile_wake_up.cpp).
    bool write_events_locked(const Event* events, size_t count) REQUIRES(outlet_.control_mutex);
    // serve_locked under the playing scenario's faults (profile_faults.cpp): a sensor without a
    // sample writes nothing (its schedule advances), a sampled one reports its faulted reading,
    // and stamps move by the sensor's offset, never before its previous stamp. Without faults it
    // is serve_locked. Direct records are not faulted.
    size_t serve_faulted_locked(size_t i, int64_t deadline_ns, std::span<Event> out)
        REQUIRES(outlet_.control_mutex);
    // describe's "faults": those active at the pump's current t. Takes control_mutex.
    void describe_faults(nlohmann::json& out) const EXCLUDES(outlet_.control_mutex);
    // Dynamic sensors (profile_dynamic.cpp). Sets sensor `i`'s state at `now_ns`: a sensor that
    // leaves has its held events delivered first, its spell ended and is disabled. Whether it
    // changed. Allocates nothing.
    bool set_listed_locked(size_t i, bool connected, DynamicSensors::Cause by, int64_t now_ns)
        REQUIRES(outlet_.control_mutex);
    // Brings every dynamic sensor to its state at `now_ns` (the scenario's windows at that t,
    // else the control interface's choice); whether any changed. Allocates nothing.
    bool apply_connections_locked(int64_t now_ns) REQUIRES(outlet_.control_mutex);
    // The boot-time instant after `now_ns` when a scenario window may next change a dynamic
    // sensor's state, or nullopt.
    std::optional<int64_t> next_connection_change_locked(int64_t now_ns) const
        REQUIRES(outlet_.control_mutex);
    // Sensor `i`'s rate as rates_locked() gives it, and the samplers told of it (no allocation).
    double rate_of_locked(size_t i) const REQUIRES(outlet_.control_mutex);
    void retune_locked(size_t i) REQUIRES(outlet_.control_mutex);
    // describe's "direct": the open channels and their started sensors. Takes control_mutex.
    void describe_direct(nlohmann::json& out) const EXCLUDES(outlet_.control_mutex);
    // Writes every direct record due at `deadline_ns` into its channel's ring.
    void serve_direct_locked(int64_t deadline_ns) REQUIRES(outlet_.control_mutex);

    EventOutlet& outlet_;
    MotionSlot& motion_;
    const HalClocks clocks_;
    const std::shared_ptr<const profile::DeviceProfile> profile_;
    WakeLockKeeper wake_lock_{clocks_.boottime_ns};  // the lock wake-up events hold
    // The wake-up sensors' (handle, type), made at construction: write_events_locked tells a
    // wake-up event by these few, not by a search of the profile per event.
    struct WakeUpSensor {
        int32_t handle;
        ::aidl::android::hardware::sensors::SensorType type;
    };
    static std::vector<WakeUpSensor> wake_up_sensors_of(const profile::DeviceProfile& profile);
    const std::vector<WakeUpSensor> wake_up_sensors_;
    ProfileSchedule schedule GUARDED_BY(outlet_.control_mutex);
    // The values of the source playing; the spare is built for a source about to play (or holds
    // the replaced one until an operation frees it: the pump only swaps the two).
    std::unique_ptr<profile::ProfileSampler> sampler GUARDED_BY(outlet_.control_mutex);
    std::unique_ptr<profile::ProfileSampler> spare GUARDED_BY(outlet_.control_mutex);
    std::vector<profile::SensorReading> readings GUARDED_BY(outlet_.control_mutex);
    DirectReports direct GUARDED_BY(outlet_.control_mutex);
    EventFifos fifos GUARDED_BY(outlet_.control_mutex);
    DynamicSensors dynamic_;
    InjectionGate injection;  // its flag under outlet_.control_mutex
    ServedFaults faults GUARDED_BY(outlet_.control_mutex);
    int64_t pump_start_ns GUARDED_BY(outlet_.control_mutex) = 0;
    std::condition_variable pump_wakeup;  // a schedule change, a new queue, or the end
};

}  // namespace qelvo
