/*
 * Creates a memory file sized by the queue layout for 4-byte slots. It hands out descriptors that
 * another side can map the file with.
 */
#include "tools/sensorctl/wake_lock_queue.h"

#include <utility>

#include "transport/os_shim.h"
#include "transport/queue_layout.h"

namespace qelvo::sensorctl {

namespace {

constexpr uint64_t kSlot = sizeof(int32_t);

std::optional<fmq::QueueLayout> layout_for(uint32_t capacity) {
    return fmq::queue_layout(capacity, kSlot, os::page_size());
}

}  // namespace

std::optional<WakeLockQueue> WakeLockQueue::create(uint32_t capacity) {
    const auto layout = layout_for(capacity);
    // A capacity with no valid layout, or a failed memfd, gives nullopt.
    if (!layout) return std::nullopt;
    ::ndk::ScopedFileDescriptor fd(
        os::memfd("qelvo-wake-lock-queue", static_cast<size_t>(layout->file_size)));
    if (fd.get() < 0) return std::nullopt;
    return WakeLockQueue(std::move(fd), capacity);
}

WakeLockQueue::Descriptor WakeLockQueue::descriptor() const {
    Descriptor d;
    d.grantors = layout_for(capacity_)->grantors();  // create() proved the layout exists
    // Each call duplicates the file descriptor rather than passing fd_ itself; a failed dup stores
    // -1.
    const int copy = os::dup_cloexec(fd_.get());
    d.handle.fds.emplace_back(copy >= 0 ? copy : -1);
    d.quantum = static_cast<int32_t>(kSlot);
    d.flags = fmq::kSynchronizedReadWriteFlags;
    return d;
}

}  // namespace qelvo::sensorctl
