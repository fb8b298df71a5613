// Writing what EventFifos hold into the event queue, for a mode that batches (profile and
// platform): as many of a sensor's held events as the queue has room for, oldest first, then
// the flush markers waiting behind them, never a marker ahead of a held event.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/event_outlet.h"
#include "hal/internal/event_fifos.h"

namespace qelvo {

// Delivers FIFO `i` (the sensor `handle`); markers stamped by `clock`. Nothing allocates.
void deliver_fifo_locked(EventOutlet& outlet, EventFifos& fifos, size_t i, int32_t handle,
                         int64_t (*clock)()) REQUIRES(outlet.control_mutex);

}  // namespace qelvo
