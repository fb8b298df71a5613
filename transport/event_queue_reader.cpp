/*
 * Creates and drives the reader's side of the queue. create() sizes a memfd from the shared
 * layout, seals it against shrinking, maps it and passes it to the private constructor, which puts
 * an event flag over the flag word. descriptor() hands writers a duplicate fd and the layout's
 * grantors, read() drains the ring after checking the counters, and wait_for_events() sleeps on
 * the flag. The flag points into the mapping, so every path that drops the mapping resets the flag
 * first.
 */
#include "transport/event_queue_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "transport/internal/os_shim.h"

namespace qelvo {

void EventQueueReader::FlagDeleter::operator()(::android::hardware::EventFlag* flag) const {
    ::android::hardware::EventFlag::deleteEventFlag(&flag);
}

std::optional<EventQueueReader> EventQueueReader::create(size_t capacity) {
    // A ring the writer would refuse is refused here first.
    const auto layout = fmq::queue_layout(capacity, kSlotSize, os::page_size());
    // When the layout is refused nothing has been created yet, so returning early leaks nothing.
    if (!layout) return std::nullopt;
    const uint64_t flag_offset = layout->flag_offset;
    const size_t size = static_cast<size_t>(layout->file_size);

    ::ndk::ScopedFileDescriptor fd(os::memfd("qelvo-event-queue", size));
    // On either failure the ScopedFileDescriptor closes the memfd when it goes out of scope.
    if (fd.get() < 0 || os::seal_shrink(fd.get()) < 0) return std::nullopt;
    auto* base = static_cast<uint8_t*>(os::map_shared(fd.get(), size, 0));
    if (base == nullptr) return std::nullopt;
    return EventQueueReader(std::move(fd), base, size, capacity, flag_offset);
}

EventQueueReader::EventQueueReader(::ndk::ScopedFileDescriptor fd, uint8_t* base, size_t size,
                                   size_t capacity, uint64_t flag_offset)
    : fd_(std::move(fd)), base_(base), size_(size), capacity_(capacity), flag_offset_(flag_offset) {
    ::android::hardware::EventFlag* flag = nullptr;
    // If flag creation fails, flag_ stays empty: wait_for_events() then returns false at once,
    // while read() still works.
    if (::android::hardware::EventFlag::createEventFlag(flag_word(), &flag) == 0) flag_.reset(flag);
}

EventQueueReader::EventQueueReader(EventQueueReader&& other) noexcept
    : fd_(std::move(other.fd_)),
      base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      flag_offset_(other.flag_offset_),
      flag_(std::move(other.flag_)) {}

EventQueueReader& EventQueueReader::operator=(EventQueueReader&& other) noexcept {
    if (this != &other) {
        // The flag goes first because its word lies inside this reader's own mapping.
        flag_.reset();
        release_mapping();
        fd_ = std::move(other.fd_);
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        flag_offset_ = other.flag_offset_;
        flag_ = std::move(other.flag_);
    }
    return *this;
}

EventQueueReader::~EventQueueReader() {
    flag_.reset();  // the flag points into the mapping
    release_mapping();
}

void EventQueueReader::release_mapping() {
    if (base_ != nullptr) (void)os::unmap(base_, size_);
    base_ = nullptr;
}

EventQueueReader::Descriptor EventQueueReader::descriptor() const {
    Descriptor desc;
    fmq::QueueLayout layout;
    layout.quantum = kSlotSize;
    // Rebuilds the layout create() computed from the stored capacity, flag offset and file size,
    // so the grantors match the mapping.
    layout.data_size = capacity_ * kSlotSize;
    layout.flag_offset = flag_offset_;
    layout.file_size = size_;
    desc.grantors = layout.grantors();
    const int copy = fd_.get() >= 0 ? os::dup_cloexec(fd_.get()) : -1;
    desc.handle.fds.emplace_back(copy >= 0 ? copy : -1);
    desc.quantum = static_cast<int32_t>(kSlotSize);
    desc.flags = fmq::kSynchronizedReadWriteFlags;
    return desc;
}

std::atomic<uint64_t>* EventQueueReader::read_counter() const {
    return reinterpret_cast<std::atomic<uint64_t>*>(base_ + kReadCounterOffset);
}

std::atomic<uint64_t>* EventQueueReader::write_counter() const {
    return reinterpret_cast<std::atomic<uint64_t>*>(base_ + kWriteCounterOffset);
}

std::atomic<uint32_t>* EventQueueReader::flag_word() const {
    return reinterpret_cast<std::atomic<uint32_t>*>(base_ + flag_offset_);
}

std::optional<size_t> EventQueueReader::read(std::span<Event> out) {
    const uint64_t extent = capacity_ * kSlotSize;
    // Acquire: pairs with the writer's release store of the counter, so every slot byte
    // below it is visible before it is copied.
    const uint64_t w = write_counter()->load(std::memory_order_acquire);
    const uint64_t r = read_counter()->load(std::memory_order_relaxed);  // only we move it
    // The writer is another process, so any counter pair that could send a copy outside the ring
    // is refused before anything is touched. For example, with capacity 4 (extent 384), r = 96 and
    // w = 576 give 480 unread bytes, more than 384, so the result is nullopt.
    if (w < r || w - r > extent || w % kSlotSize != 0 || r % kSlotSize != 0) return std::nullopt;

    const size_t n = std::min(static_cast<size_t>((w - r) / kSlotSize), out.size());
    // For example, with capacity 4, r = 288 and w = 480 give 2 unread slots. start = (288 mod 384)
    // / 96 = 3 and head = min(2, 4 - 3) = 1, so slot 3 is copied first, then one slot from the
    // ring's start.
    const size_t start = static_cast<size_t>((r % extent) / kSlotSize);
    const size_t head = std::min(n, capacity_ - start);
    if (head > 0) std::memcpy(out.data(), ring() + start * kSlotSize, head * kSlotSize);
    if (n > head) std::memcpy(out.data() + head, ring(), (n - head) * kSlotSize);
    // Release: the copies above complete before the writer may reuse these slots.
    read_counter()->store(r + n * kSlotSize, std::memory_order_release);
    return n;
}

bool EventQueueReader::wait_for_events(std::chrono::nanoseconds timeout) {
    if (!flag_) return false;
    // One deadline covers the whole call, because flag_->wait restarts its limit on each sleep and
    // this loop may sleep several times.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A limit of 0 would mean "no limit": the last round still looks with 1 ns.
        const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                                   std::chrono::steady_clock::duration(1));
        uint32_t state = 0;
        const auto status = flag_->wait(
            1, &state, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
        if (status == 0) return true;
        // -ETIMEDOUT and futex errors end the wait. -EINTR and -EAGAIN (an interrupted or raced
        // sleep, or a wake whose bit is no longer set) go round again.
        if (status != -EINTR && status != -EAGAIN) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Past the deadline, one last 1 ns look still takes a bit that arrived during the
            // final round.
            return flag_->wait(1, &state, 1) == 0;
        }
    }
}

}  // namespace qelvo
