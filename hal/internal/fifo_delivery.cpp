/*
 * Writes FIFO `i`'s held events into the outlet's queue as far as its room allows and releases
 * only those written. Waiting flush markers go out only after the FIFO has emptied.
 */
#include "hal/internal/fifo_delivery.h"

#include <algorithm>
#include <span>

namespace qelvo {

void deliver_fifo_locked(EventOutlet& outlet, EventFifos& fifos, size_t i, int32_t handle,
                         int64_t (*clock)()) {
    size_t room = outlet.room_locked();
    size_t written = 0;
    for (const std::span<const EventFifos::Event> run : fifos.peek(i)) {
        const size_t n = std::min(room, run.size());
        if (n == 0 || !outlet.write_batch_locked(run.data(), n)) break;
        written += n;
        room -= n;
        // A run cut short by room means the queue is full, so later runs are not tried.
        if (n < run.size()) break;
    }
    fifos.release(i, written);
    // A failed marker write stops the loop and leaves that marker waiting for a later call.
    while (fifos.held(i) == 0 && fifos.markers(i) != 0 &&
           outlet.write_flush_marker_locked(handle, clock)) {
        fifos.take_marker(i);
    }
}

}  // namespace qelvo
