#include "hal/internal/default_mode.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/motion_model.h"
#include "hal/internal/pump_slice.h"
#include "hal/internal/sensor_catalogue.h"

namespace qelvo {

using ::ndk::ScopedAStatus;

DefaultMode::DefaultMode(ModeParts parts)
    : outlet_(parts.outlet), motion_(parts.motion), clocks_(parts.clocks) {}

std::vector<DefaultMode::SensorInfo> DefaultMode::catalogue() const { return sensor_catalogue(); }

ScopedAStatus DefaultMode::activate(int32_t handle, bool enabled) {
    // Only the handles the pump knows are kept, so the set holds at most eight entries
    // whatever a caller sends; any other handle yields nothing either way, so its answer is
    // the same success.
    if (std::find(kPumpOrder.begin(), kPumpOrder.end(), handle) == kPumpOrder.end()) {
        return ScopedAStatus::ok();
    }
    MutexLock lock(outlet_.control_mutex);
    try {
        if (enabled) {
            enabled_sensors.insert(handle);
        } else {
            enabled_sensors.erase(handle);
        }
    } catch (const std::bad_alloc&) {
        return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus DefaultMode::batch(int32_t /*handle*/, int64_t /*period_ns*/,
                                 int64_t /*latency_ns*/) {
    return ScopedAStatus::ok();
}

void DefaultMode::describe_state(nlohmann::json& out) const {
    nlohmann::json active = nlohmann::json::array();
    {
        MutexLock lock(outlet_.control_mutex);
        for (const int32_t handle : enabled_sensors) {
            active.push_back(active_entry(handle, kPumpSleepNs, 0));
        }
    }
    out["active"] = std::move(active);
}

ScopedAStatus DefaultMode::flush(int32_t handle) {
    MutexLock lock(outlet_.control_mutex);
    // Whether a marker went out is not reported.
    (void)outlet_.write_flush_marker_locked(handle, clocks_.monotonic_ns);
    return ScopedAStatus::ok();
}

ScopedAStatus DefaultMode::initialize(const FrameworkLink& link, PumpStarter& pump) {
    MutexLock lock(outlet_.control_mutex);
    if (!outlet_.attach_locked(link.events)) return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
    // The pump reads its start itself, on its own thread.
    if (!pump.start()) return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
    return ScopedAStatus::ok();
}

ScopedAStatus DefaultMode::inject(const Event& /*event*/) {
    return ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
}

ScopedAStatus DefaultMode::set_operation_mode(ISensors::OperationMode /*mode*/) {
    return ScopedAStatus::ok();
}

void DefaultMode::pump_loop(const std::atomic<bool>& running) {
    // The sleep stays a fixed 20 ms; the default 50 us of timer slack would only add to every
    // period. Best effort: the thread keeps the default if this fails.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    shorten_pump_slice();
    Cycle cycle;
    cycle.start_ns = clocks_.monotonic_ns();
    publish_pump_start(cycle.start_ns);
    if (!running.load()) return;
    do {
        run_cycle(cycle);
        // A plain sleep: the cheapest wait there is, which matters at 50 cycles a second. The
        // service object's destructor waits it out (at most 20 ms) before joining.
        std::this_thread::sleep_for(std::chrono::nanoseconds(kPumpSleepNs));
    } while (running.load());
}

void DefaultMode::run_cycle(Cycle& cycle) {
    bool have_queue;
    {
        MutexLock lock(outlet_.control_mutex);
        have_queue = outlet_.ready_locked();
        cycle.enabled.assign(enabled_sensors);
    }
    motion_.adopt(clocks_.monotonic_ns() - cycle.start_ns);
    if (!have_queue || cycle.enabled.empty()) return;
    if (motion_.timing() == SourceTiming::kOwnReading) {
        const int64_t now = clocks_.monotonic_ns();
        const double t = static_cast<double>(now - cycle.start_ns) / 1e9;
        const MotionSample sample = motion_.sample(t);
        build_event_batch(sample, cycle.enabled, clocks_.monotonic_ns, cycle.batch);
    } else {
        // The first event carries the clock reading that t was taken from.
        const int64_t first_ns = clocks_.monotonic_ns();
        const MotionSample sample =
            motion_.sample(source_time(first_ns, cycle.start_ns, motion_.offset_ns()));
        bool first = true;
        const auto clock = [&first, first_ns, read = clocks_.monotonic_ns]() {
            if (!first) return read();
            first = false;
            return first_ns;
        };
        build_event_batch(sample, cycle.enabled, clock, cycle.batch);
    }
    if (!cycle.batch.empty()) outlet_.write_batch(cycle.batch.data(), cycle.batch.size());
}

}  // namespace qelvo
