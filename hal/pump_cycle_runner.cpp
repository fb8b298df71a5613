/*
 * Runs single pump cycles on a QelvoSensors from the caller's own thread: the constructor installs
 * a queue writer under control_mutex, and run_cycle carries one PumpCycle from call to call.
 */
#include "hal/pump_cycle_runner.h"

#include <memory>
#include <mutex>

namespace qelvo {

PumpCycleRunner::PumpCycleRunner(QelvoSensors& sensors,
                                 const QelvoSensors::Descriptor<QelvoSensors::Event>& queue)
    : hal(sensors) {
    std::lock_guard<std::mutex> lock(sensors.control_mutex);
    sensors.event_queue = std::make_unique<QelvoSensors::EventQueue>(queue, true);
}

void PumpCycleRunner::run_cycle() { hal.run_pump_cycle(cycle); }

void PumpCycleRunner::run_platform_due(std::span<QelvoSensors::Event> buffer, int64_t now_ns) {
    // Held across both steps, so no operation can change the schedule between its restart and the
    // pass.
    std::lock_guard<std::mutex> lock(hal.control_mutex);
    hal.schedule.restart(now_ns);
    hal.run_platform_cycle(buffer, now_ns);
}

}  // namespace qelvo
