// Batching in profile mode: a holding sensor's events go into its FIFO, due FIFOs are written
// into the event queue as far as it has room (markers only behind the last held event), and
// describe's "fifos". Nothing here allocates but describe.
#include <algorithm>

#include "hal/internal/fifo_delivery.h"
#include "hal/internal/profile_mode.h"

namespace qelvo {

void ProfileMode::hold_locked(size_t i, int64_t deadline_ns, std::span<Event> scratch) {
    // A wake-up FIFO takes no more than it has room for; a step it cannot take yet waits for
    // the next poll (serve_locked fills at most the room it is given).
    if (fifos.wake_up(i)) {
        scratch = scratch.first(std::min(scratch.size(), fifos.capacity(i) - fifos.held(i)));
    }
    const size_t n = serve_faulted_locked(i, deadline_ns, scratch);
    for (size_t k = 0; k < n; ++k) (void)fifos.hold(i, scratch[k]);
}

void ProfileMode::deliver_locked(size_t i) {
    // Through the wake lock: a wake-up sensor's held events hold it once written.
    deliver_fifo_locked(outlet_, fifos, i, schedule.sensor(i).handle, clocks_.boottime_ns,
                        [this](const Event* events, size_t count) {
                            outlet_.control_mutex.assert_held();
                            return write_events_locked(events, count);
                        });
    if (!fifos.full(i)) schedule.slot(i).stalled = false;
}

void ProfileMode::deliver_due_locked(int64_t now_ns) {
    for (size_t i = 0; i < fifos.size(); ++i) {
        const auto due = fifos.due_at(i);
        if (due && *due <= now_ns) deliver_locked(i);
    }
}

void ProfileMode::describe_fifos(nlohmann::json& out) const {
    MutexLock lock(outlet_.control_mutex);
    fifos.describe(out);
}

}  // namespace qelvo
