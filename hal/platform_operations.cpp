// The control operations in platform mode: handles checked against the list, periods kept per
// sensor, flush only for an active sensor, initialize back to a clean state, and data injection.
// Every change to the schedule is made under control_mutex and wakes the pump, which may be
// asleep with nothing to do.
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "hal/qelvo_sensors.h"
#include "hal/sensor_catalogue.h"

namespace qelvo {

using ::aidl::android::hardware::sensors::SensorType;
using ::ndk::ScopedAStatus;

namespace {

ScopedAStatus illegal_argument() { return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT); }
ScopedAStatus illegal_state() { return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE); }

}  // namespace

ScopedAStatus QelvoSensors::platform_activate(int32_t handle, bool enabled) {
    if (!PlatformSchedule::known(handle)) return illegal_argument();
    {
        std::lock_guard<std::mutex> lock(control_mutex);
        if (enabled) {
            schedule.enable(handle, clocks.boottime_ns());
        } else {
            schedule.disable(handle);
        }
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoSensors::platform_batch(int32_t handle, int64_t period_ns, int64_t latency_ns) {
    if (!PlatformSchedule::known(handle) || period_ns < 0 || latency_ns < 0) {
        return illegal_argument();
    }
    // The latency is accepted and not used: every event is written when it is due.
    {
        std::lock_guard<std::mutex> lock(control_mutex);
        schedule.set_period(handle, period_ns, clocks.boottime_ns());
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoSensors::platform_flush(int32_t handle) {
    if (!PlatformSchedule::known(handle)) return illegal_argument();
    std::lock_guard<std::mutex> lock(control_mutex);
    if (!schedule.enabled(handle)) return illegal_argument();
    // The pump writes under this lock too: the marker follows every event of the sensor
    // already written. A marker that cannot be written is reported, not lost in silence.
    if (!write_flush_marker_locked(handle, clocks.boottime_ns)) return illegal_state();
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoSensors::platform_initialize(const Descriptor<Event>& queue_descriptor) {
    {
        std::lock_guard<std::mutex> lock(control_mutex);
        try {
            // The old queue and whatever it still held go; the new one starts empty.
            event_queue = std::make_unique<EventQueue>(queue_descriptor, true);
        } catch (const std::bad_alloc&) {
            return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
        }
        // A framework that initializes again starts from scratch: every sensor off, default
        // periods, normal operation.
        schedule.reset();
        injecting = false;
        running.store(true);
        if (!start_pump_locked()) return illegal_state();
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

bool QelvoSensors::start_pump_locked() {
    if (pump_thread.joinable()) return true;
    pump_start_ns = clocks.boottime_ns();
    published_start_ns.store(pump_start_ns);
    // Stepped from outside instead; each initialize restarts its clock.
    if (pump_policy == PumpThread::kNone) return true;
    try {
        pump_thread = std::thread(&QelvoSensors::pump_loop, this);
    } catch (const std::system_error&) {
        // No thread: the queue stays installed and a later initialize tries again.
        return false;
    }
    return true;
}

ScopedAStatus QelvoSensors::platform_set_operation_mode(ISensors::OperationMode mode) {
    switch (mode) {
        case ISensors::OperationMode::NORMAL: {
            {
                std::lock_guard<std::mutex> lock(control_mutex);
                if (!injecting) return ScopedAStatus::ok();
                injecting = false;
                // Synthetic values resume from now: no burst for the time spent injecting.
                schedule.restart(clocks.boottime_ns());
            }
            pump_wakeup.notify_all();
            return ScopedAStatus::ok();
        }
        case ISensors::OperationMode::DATA_INJECTION: {
            std::lock_guard<std::mutex> lock(control_mutex);
            injecting = true;
            return ScopedAStatus::ok();
        }
    }
    return illegal_argument();
}

ScopedAStatus QelvoSensors::platform_inject(const Event& event) {
    // Additional information is the framework telling the HAL about its surroundings: taken,
    // never routed back into the stream.
    if (event.sensorType == SensorType::ADDITIONAL_INFO) return ScopedAStatus::ok();
    const auto limits = sensor_limits(event.sensorHandle);
    if (!limits || limits->type != event.sensorType) return illegal_argument();
    std::lock_guard<std::mutex> lock(control_mutex);
    if (!injecting) return illegal_state();
    // Loopback: the event goes into the stream as it came, timestamp included.
    if (!write_batch_locked(&event, 1)) return illegal_state();
    return ScopedAStatus::ok();
}

}  // namespace qelvo
