// The pump's sleep between passes, shared by the modes that serve deadlines (platform, profile).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <optional>

#include "qelvo/mutex.h"

namespace qelvo {

// Sleeps on `wakeup`, releasing `lock` (control_mutex) meanwhile, until `deadline_ns` on `clock`;
// with no deadline until notified (an idle pump keeps no timer). A deadline already passed
// returns at once. A notify or a spurious wake-up returns early: the pump looks again.
void sleep_until_due(std::condition_variable& wakeup, MutexLock& lock,
                     std::optional<int64_t> deadline_ns, int64_t (*clock)());

}  // namespace qelvo
