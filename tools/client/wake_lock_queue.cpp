#include "tools/client/wake_lock_queue.h"

#include <utility>

namespace qelvo::client {

std::optional<WakeLockQueue> WakeLockQueue::create(uint32_t capacity) {
    auto file = fmq::QueueFile::create("qelvo-wake-lock-queue", capacity, sizeof(int32_t));
    if (!file) return std::nullopt;
    return WakeLockQueue(std::move(*file));
}

WakeLockQueue::Descriptor WakeLockQueue::descriptor() const {
    return file_.descriptor<int32_t>();
}

}  // namespace qelvo::client
