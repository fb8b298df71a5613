// The control operations in platform mode: handles checked against the list, periods kept per
// sensor, flush only for an active sensor, initialize back to a clean state, and data injection.
#include "hal/internal/platform_mode.h"

#include <algorithm>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "hal/internal/fifo_delivery.h"
#include "hal/internal/sensor_catalogue.h"

namespace qelvo {

using ::ndk::ScopedAStatus;

namespace {

ScopedAStatus illegal_argument() { return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT); }
ScopedAStatus illegal_state() { return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE); }

std::vector<EventFifos::Spec> fifo_specs() {
    std::vector<EventFifos::Spec> specs;
    for (const auto& s : injection_sensor_catalogue()) {
        specs.push_back(
            {static_cast<size_t>(std::max(s.fifoMaxEventCount, 0)), false, s.sensorHandle});
    }
    return specs;
}

}  // namespace

PlatformMode::PlatformMode(ModeParts parts)
    : outlet_(parts.outlet), motion_(parts.motion), clocks_(parts.clocks), fifos(fifo_specs()) {}

void PlatformMode::deliver_locked(size_t i) {
    deliver_fifo_locked(outlet_, fifos, i, static_cast<int32_t>(i + 1), clocks_.boottime_ns);
}

void PlatformMode::describe_state(nlohmann::json& out) const {
    MutexLock lock(outlet_.control_mutex);
    nlohmann::json active = nlohmann::json::array();
    for (int32_t handle = 1; handle <= PlatformSchedule::kSensorCount; ++handle) {
        if (!schedule.enabled(handle)) continue;
        active.push_back(active_entry(handle, schedule.period_ns(handle),
                                      fifos.latency(index_of(handle))));
    }
    out["active"] = std::move(active);
    fifos.describe(out);
}

std::vector<PlatformMode::SensorInfo> PlatformMode::catalogue() const {
    return injection_sensor_catalogue();
}

ScopedAStatus PlatformMode::activate(int32_t handle, bool enabled) {
    if (!PlatformSchedule::known(handle)) return illegal_argument();
    {
        MutexLock lock(outlet_.control_mutex);
        if (enabled) {
            schedule.enable(handle, clocks_.boottime_ns());
        } else {
            // Nothing of it is written once this returns: what is held goes now or is dropped.
            const size_t i = index_of(handle);
            deliver_locked(i);
            if (fifos.held(i) != 0 || fifos.markers(i) != 0) fifos.discard(i);
            schedule.disable(handle);
        }
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus PlatformMode::batch(int32_t handle, int64_t period_ns, int64_t latency_ns) {
    if (!PlatformSchedule::known(handle) || period_ns < 0 || latency_ns < 0) {
        return illegal_argument();
    }
    {
        MutexLock lock(outlet_.control_mutex);
        // Held events stay held: a new latency only moves their delivery deadline.
        fifos.set_latency(index_of(handle), latency_ns);
        schedule.set_period(handle, period_ns, clocks_.boottime_ns());
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus PlatformMode::flush(int32_t handle) {
    if (!PlatformSchedule::known(handle)) return illegal_argument();
    {
        MutexLock lock(outlet_.control_mutex);
        if (!schedule.enabled(handle)) return illegal_argument();
        const size_t i = index_of(handle);
        if (fifos.held(i) == 0 && fifos.markers(i) == 0) {
            // The pump writes under this lock too: the marker follows every event of the sensor
            // already written. A marker that cannot be written is reported, not lost in silence.
            if (!outlet_.write_flush_marker_locked(handle, clocks_.boottime_ns)) {
                return illegal_state();
            }
            return ScopedAStatus::ok();
        }
        // Behind the held events; what the queue has no room for, the pump writes later.
        fifos.add_marker(i);
        deliver_locked(i);
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus PlatformMode::initialize(const FrameworkLink& link, PumpStarter& pump) {
    {
        MutexLock lock(outlet_.control_mutex);
        // The old queue and whatever it still held go; the new one starts empty.
        if (!outlet_.attach_locked(link.events)) return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
        // A framework that initializes again starts from scratch: every sensor off, default
        // periods, normal operation.
        schedule.reset();
        fifos.reset();
        injection.clear(outlet_);
        if (!pump.started()) {
            // Read before the thread starts: t counts from here from the pump's first pass.
            pump_start_ns = clocks_.boottime_ns();
            publish_pump_start(pump_start_ns);
        }
        if (!pump.start()) return illegal_state();
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus PlatformMode::set_operation_mode(ISensors::OperationMode mode) {
    return injection.set_mode(mode, outlet_, pump_wakeup, [this] {
        outlet_.control_mutex.assert_held();  // set_mode resumes under the lock
        schedule.restart(clocks_.boottime_ns());
    });
}

ScopedAStatus PlatformMode::inject(const Event& event) {
    const auto limits = sensor_limits(event.sensorHandle);
    return injection.inject(event, limits && limits->type == event.sensorType, outlet_);
}

}  // namespace qelvo
