// The reader side of the event queue: the framework's role, for tools and tests.
//
// The reader creates the queue's shared memory in one memfd laid out as transport/queue_layout.h
// draws it for `capacity` events of 96 bytes (flags 1, quantum 96). The memfd is sealed against
// shrinking, so a writer's mapping of it can never fault.
//
// The writer is another process and is not trusted: read() checks the counters before it
// copies anything. One thread reads at a time; waiting may run beside a read. Move-only; the
// destructor unmaps the memory and closes the memfd (writers keep their own duplicates).
#pragma once

#include <android/binder_auto_utils.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/Event.h"
#include "transport/event_flag.h"
#include "transport/queue_layout.h"

namespace qelvo {

class EventQueueReader {
  public:
    using Event = ::aidl::android::hardware::sensors::Event;
    using Descriptor = ::aidl::android::hardware::common::fmq::MQDescriptor<
        Event, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

    static constexpr size_t kSlotSize = sizeof(Event);
    static constexpr uint64_t kReadCounterOffset = fmq::kReadCounterOffset;
    static constexpr uint64_t kWriteCounterOffset = fmq::kWriteCounterOffset;
    static constexpr uint64_t kDataOffset = fmq::kDataOffset;

    // A zeroed queue for `capacity` events, or nullopt when capacity is 0, too large for a
    // writer to accept, or the memfd cannot be made or mapped.
    static std::optional<EventQueueReader> create(size_t capacity);

    EventQueueReader(EventQueueReader&&) noexcept;
    EventQueueReader& operator=(EventQueueReader&&) noexcept;
    ~EventQueueReader();

    // A descriptor of the queue whose descriptor is a duplicate: the receiver owns it and may
    // close it. An fd that cannot be duplicated appears as -1.
    Descriptor descriptor() const;

    size_t capacity() const { return capacity_; }

    // Copies up to out.size() unread events, oldest first, and releases their slots to the
    // writer. The count read, or nullopt (nothing read) when the counters are inconsistent:
    // write below read, more than the ring unread, or a counter not on a slot boundary.
    std::optional<size_t> read(std::span<Event> out);

    // Waits until bit value 1 is set in the flag word, clears it and returns true; false when
    // `timeout` passes first or the futex fails. Returns at once when the bit is already set.
    bool wait_for_events(std::chrono::nanoseconds timeout);

    // The shared memory itself, for tests that set the counters or inspect the ring.
    std::atomic<uint64_t>* read_counter() const;
    std::atomic<uint64_t>* write_counter() const;
    std::atomic<uint32_t>* flag_word() const;
    uint8_t* ring() const { return base_ + kDataOffset; }
    uint64_t flag_offset() const { return flag_offset_; }
    size_t file_size() const { return size_; }

  private:
    struct FlagDeleter {
        void operator()(::android::hardware::EventFlag* flag) const;
    };

    EventQueueReader(::ndk::ScopedFileDescriptor fd, uint8_t* base, size_t size, size_t capacity,
                     uint64_t flag_offset);
    void release_mapping();

    ::ndk::ScopedFileDescriptor fd_;
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    uint64_t flag_offset_ = 0;
    std::unique_ptr<::android::hardware::EventFlag, FlagDeleter> flag_;
};

}  // namespace qelvo
