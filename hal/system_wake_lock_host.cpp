// On a host nothing suspends: the lock is the ledger's state alone.
#include "hal/system_wake_lock.h"

namespace qelvo {

void acquire_system_wake_lock() noexcept {}
void release_system_wake_lock() noexcept {}

}  // namespace qelvo
