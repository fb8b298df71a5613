// PlatformMode: the interface's full contract. Handles are checked against the catalogue, each
// sensor streams at its own requested period on the boot-time clock (PlatformSchedule), data
// injection loops events back, and the idle pump sleeps until an operation gives it work.
//
// The pump builds and writes every event under control_mutex, so an operation that returns has
// its effect on the stream at once: no event of a disabled sensor is written after
// activate(false) returns, and a flush marker follows every event of its sensor already written.
// Every change to the schedule is made under that lock and wakes the pump.
//
// Batching: a sensor batched with a latency above 0 puts its events into its FIFO (EventFifos,
// the catalogue's 512 events), delivered as in profile mode (docs/profiles.md, "Batching").
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hal/internal/event_fifos.h"
#include "hal/internal/injection_gate.h"
#include "hal/internal/platform_schedule.h"
#include "hal/sensors_mode.h"

namespace qelvo {

class PlatformMode final : public SensorsMode {
  public:
    // The most events the pump writes with one wake.
    static constexpr size_t kBatchCapacity = 64;

    explicit PlatformMode(ModeParts parts);

    const char* name() const override { return "platform"; }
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
    // Adds "fifos".
    void describe_state(nlohmann::json& out) const override;

    // Serves the due sensors and sleeps to the next deadline, or until woken when there is none.
    void pump_loop(const std::atomic<bool>& running) override;
    void wake_pump() override { pump_wakeup.notify_all(); }

    // One pass without the sleep: the events due at `now_ns` written with one wake per
    // buffer's worth. The pump thread's step.
    void run_due_locked(std::span<Event> buffer, int64_t now_ns) REQUIRES(outlet_.control_mutex);
    // Every enabled sensor made due at `now_ns`, then one pass: a single step for a test or
    // benchmark whose mode has no pump running (its queue attached through the outlet,
    // initialize() never called).
    void run_all_due(std::span<Event> buffer, int64_t now_ns) EXCLUDES(outlet_.control_mutex);

  private:
    static size_t index_of(int32_t handle) { return static_cast<size_t>(handle - 1); }
    // Writes FIFO `i`'s held events as far as the queue has room, then its waiting markers.
    void deliver_locked(size_t i) REQUIRES(outlet_.control_mutex);

    EventOutlet& outlet_;
    MotionSlot& motion_;
    const HalClocks clocks_;
    PlatformSchedule schedule GUARDED_BY(outlet_.control_mutex);
    EventFifos fifos GUARDED_BY(outlet_.control_mutex);
    InjectionGate injection;  // its flag under outlet_.control_mutex
    // The boot-time clock when the pump was started: t counts from here.
    int64_t pump_start_ns GUARDED_BY(outlet_.control_mutex) = 0;
    std::condition_variable pump_wakeup;  // a schedule change, a new queue, or the end
};

}  // namespace qelvo
