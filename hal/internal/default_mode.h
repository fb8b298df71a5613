// DefaultMode: the service's own behaviour (docs/behaviour-notes.md). Any handle is accepted
// and only the pump's eight are kept; batch, setOperationMode and flush always answer success;
// the pump writes one event per enabled sensor every cycle, with one wake, then sleeps a fixed
// 20 ms, all on the monotonic clock.
//
// Each cycle snapshots enabled_sensors and checks the queue under control_mutex, then samples
// and builds the batch without it, and takes the lock again around the write (into the queue
// attached then).
#pragma once

#include <cstdint>
#include <set>

#include "engine/event_batch.h"
#include "hal/sensors_mode.h"

namespace qelvo {

class DefaultMode final : public SensorsMode {
  public:
    // The length of the pump's fixed sleep after each cycle.
    static constexpr int64_t kPumpSleepNs = 20'000'000;

    // What the pump carries from one cycle to the next; reused, so a cycle allocates nothing.
    struct Cycle {
        int64_t start_ns = 0;  // the clock when the pump began: t counts from here
        EnabledSnapshot enabled;
        EventBatch batch;
    };

    explicit DefaultMode(ModeParts parts);

    const char* name() const override { return "default"; }
    scenario::ScenarioMode scenario_mode() const override {
        return scenario::ScenarioMode::default_mode;
    }
    std::vector<SensorInfo> catalogue() const override;
    int64_t clock_now() const override { return clocks_.monotonic_ns(); }

    ::ndk::ScopedAStatus activate(int32_t handle, bool enabled) override;
    ::ndk::ScopedAStatus batch(int32_t handle, int64_t period_ns, int64_t latency_ns) override;
    ::ndk::ScopedAStatus flush(int32_t handle) override;
    ::ndk::ScopedAStatus initialize(const FrameworkLink& link, PumpStarter& pump) override;
    ::ndk::ScopedAStatus inject(const Event& event) override;
    ::ndk::ScopedAStatus set_operation_mode(ISensors::OperationMode mode) override;
    // "active": every enabled sensor at the pump's cycle, without latency (batch is not kept).
    void describe_state(nlohmann::json& out) const override EXCLUDES(outlet_.control_mutex);

    void pump_loop(const std::atomic<bool>& running) override;

    // One cycle without the sleep: snapshot under the lock, sample, batch, write and wake. The
    // pump thread's step; a test or benchmark may step a mode whose pump was never started
    // (its queue attached through the outlet, initialize() never called).
    void run_cycle(Cycle& cycle) EXCLUDES(outlet_.control_mutex);

  private:
    EventOutlet& outlet_;
    MotionSlot& motion_;
    const HalClocks clocks_;
    std::set<int32_t> enabled_sensors GUARDED_BY(outlet_.control_mutex);
};

}  // namespace qelvo
