// Writing what EventFifos hold into the event queue, for a mode that batches (profile and
// platform): as many of a sensor's held events as the queue has room for, oldest first, then
// the flush markers waiting behind them, never a marker ahead of a held event.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hal/event_outlet.h"
#include "hal/internal/event_fifos.h"

namespace qelvo {

// Delivers FIFO `i` (the sensor `handle`) through `write(const Event*, size_t) -> bool`, a write
// into `outlet`'s queue (true: all written); markers stamped by `clock`. Nothing allocates.
template <typename Write>
void deliver_fifo_locked(EventOutlet& outlet, EventFifos& fifos, size_t i, int32_t handle,
                         int64_t (*clock)(), Write&& write) REQUIRES(outlet.control_mutex) {
    size_t room = outlet.room_locked();
    size_t written = 0;
    for (const std::span<const EventFifos::Event> run : fifos.peek(i)) {
        const size_t n = std::min(room, run.size());
        if (n == 0 || !write(run.data(), n)) break;
        written += n;
        room -= n;
        if (n < run.size()) break;
    }
    fifos.release(i, written);
    while (fifos.held(i) == 0 && fifos.markers(i) != 0 &&
           outlet.write_flush_marker_locked(handle, clock)) {
        fifos.take_marker(i);
    }
}

// The same writing straight into the outlet.
inline void deliver_fifo_locked(EventOutlet& outlet, EventFifos& fifos, size_t i, int32_t handle,
                                int64_t (*clock)()) REQUIRES(outlet.control_mutex) {
    deliver_fifo_locked(outlet, fifos, i, handle, clock,
                        [&outlet](const EventFifos::Event* events, size_t count) {
                            outlet.control_mutex.assert_held();
                            return outlet.write_batch_locked(events, count);
                        });
}

}  // namespace qelvo
