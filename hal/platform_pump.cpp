// The pump in platform mode: it serves each sensor at its own deadlines and sleeps until the
// earliest next one; with nothing to serve it sleeps until an operation wakes it.
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include "hal/internal/platform_mode.h"
#include "hal/internal/pump_sleep.h"
#include "hal/internal/pump_slice.h"

namespace qelvo {

void PlatformMode::pump_loop(const std::atomic<bool>& running) {
    // Deadlines are absolute; timer slack would only add lateness to every wake-up.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    shorten_pump_slice();
    // Made once: the cycle itself allocates nothing.
    std::array<Event, kBatchCapacity> buffer{};
    MutexLock lock(outlet_.control_mutex);
    while (running.load()) {
        const bool can_serve = !injection.injecting(outlet_) && outlet_.ready_locked();
        if (can_serve) run_due_locked(buffer, clocks_.boottime_ns());
        auto next = can_serve ? schedule.next_deadline() : std::nullopt;
        if (const auto d = can_serve ? fifos.next_wake(clocks_.boottime_ns()) : std::nullopt) {
            next = next ? std::min(*next, *d) : *d;
        }
        if (!running.load()) break;
        sleep_until_due(pump_wakeup, lock, next, clocks_.boottime_ns);
    }
}

void PlatformMode::run_due_locked(std::span<Event> buffer, int64_t now) {
    motion_.adopt(now - pump_start_ns);
    const int64_t start = pump_start_ns;
    const int64_t offset = motion_.offset_ns();
    const auto sample_at = [this, start, offset](int64_t deadline_ns) {
        return motion_.sample(source_time(deadline_ns, start, offset));
    };
    // A full buffer leaves the rest due; the loop comes straight back for it.
    size_t count;
    do {
        count = schedule.collect_due(now, sample_at, buffer);
        // A batching sensor's events go into its FIFO; the rest keep their order.
        size_t kept = count;
        if (fifos.any_holding()) {
            kept = 0;
            for (size_t k = 0; k < count; ++k) {
                const size_t i = index_of(buffer[k].sensorHandle);
                if (fifos.holding(i)) {
                    (void)fifos.hold(i, buffer[k]);
                } else {
                    buffer[kept++] = buffer[k];
                }
            }
        }
        // A queue without room drops these events, as in the default mode.
        if (kept != 0) (void)outlet_.write_batch_locked(buffer.data(), kept);
    } while (count == buffer.size());
    for (size_t i = 0; i < fifos.size(); ++i) {
        const auto due = fifos.due_at(i);
        if (due && *due <= now) deliver_locked(i);
    }
}

void PlatformMode::run_all_due(std::span<Event> buffer, int64_t now_ns) {
    MutexLock lock(outlet_.control_mutex);
    schedule.restart(now_ns);
    run_due_locked(buffer, now_ns);
}

}  // namespace qelvo
