#include "hal/internal/pump_sleep.h"

#include <chrono>

namespace qelvo {

void sleep_until_due(std::condition_variable& wakeup, MutexLock& lock,
                     std::optional<int64_t> deadline_ns, int64_t (*clock)()) {
    if (!deadline_ns) {
        // Every operation that can give the pump work notifies.
        wakeup.wait(lock.native());
        return;
    }
    const int64_t wait_ns = *deadline_ns - clock();
    if (wait_ns > 0) wakeup.wait_for(lock.native(), std::chrono::nanoseconds(wait_ns));
}

}  // namespace qelvo
