// The pump thread: every cycle, one event per enabled sensor into the event queue, one wake,
// then a fixed 20 ms sleep.
#include <sys/prctl.h>

#include <chrono>
#include <thread>

#include "engine/motion_model.h"
#include "hal/qelvo_sensors.h"

namespace qelvo {

void QelvoSensors::pump_loop() {
    if (hal_mode == HalMode::kPlatform) return platform_pump_loop();
    // The sleep stays a fixed 20 ms; the default 50 us of timer slack would only add to every
    // period. Best effort: the thread keeps the default if this fails.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    PumpCycle cycle;
    cycle.start_ns = clocks.monotonic_ns();
    published_start_ns.store(cycle.start_ns);
    if (!running.load()) return;
    do {
        run_pump_cycle(cycle);
        pump_sleep();
    } while (running.load());
}

void QelvoSensors::run_pump_cycle(PumpCycle& cycle) {
    bool have_queue;
    {
        std::lock_guard<std::mutex> lock(control_mutex);
        // Validity is checked here, under the lock: the queue may be replaced (and destroyed)
        // as soon as the lock is released.
        have_queue = event_queue != nullptr && event_queue->isValid();
        cycle.enabled.assign(enabled_sensors);
    }
    adopt_source();
    if (!have_queue || cycle.enabled.empty()) return;
    if (!timed_by_first_event) {
        const int64_t now = clocks.monotonic_ns();
        const double t = static_cast<double>(now - cycle.start_ns) / 1e9;
        const MotionSample sample = sample_motion(t);
        build_event_batch(sample, cycle.enabled, clocks.monotonic_ns, cycle.batch);
    } else {
        // The first event carries the clock reading that t was taken from, so a recording
        // gives every cycle's t exactly.
        const int64_t first_ns = clocks.monotonic_ns();
        const MotionSample sample = sample_motion(cycle_time(first_ns, cycle.start_ns));
        bool first = true;
        const auto clock = [&first, first_ns, read = clocks.monotonic_ns]() {
            if (!first) return read();
            first = false;
            return first_ns;
        };
        build_event_batch(sample, cycle.enabled, clock, cycle.batch);
    }
    if (!cycle.batch.empty()) write_batch(cycle.batch.data(), cycle.batch.size());
}

MotionSample QelvoSensors::sample_motion(double t) { return current_source->sample(t); }

void QelvoSensors::adopt_source() {
    std::unique_lock<std::mutex> slot(slot_mutex, std::try_to_lock);
    if (!slot.owns_lock() || incoming_source == nullptr || outgoing_source != nullptr) return;
    // Moves only: the replaced source is freed by the next install_source, not here.
    outgoing_source = std::move(current_source);
    current_source = std::move(incoming_source);
    timed_by_first_event = incoming_timed_by_first_event;
}

void QelvoSensors::write_batch(const Event* events, size_t count) {
    // The whole write, its wake included, under control_mutex: it cannot overlap a flush, and
    // the queue it goes into is the one installed now and stays alive until the lock is
    // released. A later initialize's queue gets this batch, the replaced one nothing more.
    std::lock_guard<std::mutex> lock(control_mutex);
    (void)write_batch_locked(events, count);
}

bool QelvoSensors::write_batch_locked(const Event* events, size_t count) {
    if (event_queue == nullptr || !event_queue->isValid()) return false;
    // A refused write (too little room) drops the whole batch; nothing is retried.
    if (!event_queue->write(events, count)) return false;
    if (auto* flag = event_queue->getEventFlag()) flag->wake(1);
    return true;
}

void QelvoSensors::pump_sleep() {
    // A plain sleep: the cheapest wait there is, which matters at 50 cycles a second. The
    // destructor waits it out (at most 20 ms) before joining.
    std::this_thread::sleep_for(std::chrono::nanoseconds(kPumpSleepNs));
}

}  // namespace qelvo
