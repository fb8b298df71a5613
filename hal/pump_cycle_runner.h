// Single pump cycles on a QelvoSensors without its thread, for benchmarks and tests that time or
// inspect one cycle: the queue is installed directly and initialize() is never called, or the
// object is made without a pump thread (QelvoSensors::PumpThread::kNone), so no pump thread
// starts.
#pragma once

#include <cstdint>
#include <span>

#include "hal/qelvo_sensors.h"

namespace qelvo {

class PumpCycleRunner {
  public:
    // Installs a writer on `queue` as the queue of `sensors`, which must outlive the runner and
    // must not run its own pump.
    PumpCycleRunner(QelvoSensors& sensors,
                    const QelvoSensors::Descriptor<QelvoSensors::Event>& queue);
    // Cycles into whatever queue initialize() attached (none: they write nothing). `sensors`
    // must outlive the runner and be made with QelvoSensors::PumpThread::kNone.
    explicit PumpCycleRunner(QelvoSensors& sensors) : hal(sensors) {}

    // The clock reading the cycles count t from (the pump's start).
    void set_start_ns(int64_t start_ns) { cycle.start_ns = start_ns; }
    int64_t start_ns() const { return cycle.start_ns; }
    // One cycle without the sleep: snapshot, sample, batch, write and wake.
    void run_cycle();
    // Platform mode: every enabled sensor made due at `now_ns`, then one pass of the pump.
    void run_platform_due(std::span<QelvoSensors::Event> buffer, int64_t now_ns);

  private:
    QelvoSensors& hal;
    QelvoSensors::PumpCycle cycle;  // carried from one cycle to the next, as the thread does
};

}  // namespace qelvo
