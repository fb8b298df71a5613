// EventOutlet: the event queue a framework attached with initialize(), its lock, and the two
// kinds of write into it (a pump's batch, a flush-complete marker).
//
// control_mutex guards the queue and every write into it, wake included: the queue's writers
// never overlap, and a queue is never replaced (and destroyed) while a write into it runs. The
// modes guard their own control state with the same lock, so an operation's change and the
// pump's writes are ordered.
//
// Failures are values: a write that cannot happen (no queue, an invalid or full one) returns
// false and writes nothing. Nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/Event.h"
#include "qelvo/mutex.h"
#include "qelvo/thread_annotations.h"
#include "transport/aidl_message_queue.h"

namespace qelvo {

class EventOutlet {
  public:
    using Event = ::aidl::android::hardware::sensors::Event;
    using SynchronizedReadWrite = ::aidl::android::hardware::common::fmq::SynchronizedReadWrite;
    using Descriptor =
        ::aidl::android::hardware::common::fmq::MQDescriptor<Event, SynchronizedReadWrite>;
    using EventQueue = ::android::AidlMessageQueue<Event, SynchronizedReadWrite>;

    EventOutlet() = default;
    EventOutlet(const EventOutlet&) = delete;
    EventOutlet& operator=(const EventOutlet&) = delete;

    Mutex control_mutex;

    // Replaces the queue with a writer on `descriptor` (its counters reset), destroying the
    // previous one. Made under the lock: the reset touches memory the old queue may share. The
    // new queue may be invalid (the descriptor could not be mapped). False, with the previous
    // queue kept, only when there is no memory for the new one.
    bool attach_locked(const Descriptor& descriptor) REQUIRES(control_mutex);
    // The same taking the lock, for a caller that steps a mode without initialize().
    bool attach(const Descriptor& descriptor) EXCLUDES(control_mutex);

    // A valid queue is attached. Checked under the lock: the queue may be replaced once the
    // lock is released.
    bool ready_locked() const REQUIRES(control_mutex) {
        return queue_ != nullptr && queue_->isValid();
    }

    // How many events the queue has room for now; 0 without a valid queue.
    size_t room_locked() const REQUIRES(control_mutex) {
        return ready_locked() ? queue_->availableToWrite() : 0;
    }

    // Writes `count` events and wakes the reader; a queue without room for all of them drops
    // the whole batch. False when nothing was written.
    bool write_batch_locked(const Event* events, size_t count) REQUIRES(control_mutex);
    // The same taking the lock; whether it was written is not reported.
    void write_batch(const Event* events, size_t count) EXCLUDES(control_mutex);

    // Fills one flush-complete marker for `handle` in place, stamped by `clock()` read before
    // the slot is reserved, and wakes the reader. False when nothing was written (no valid
    // queue, no room).
    bool write_flush_marker_locked(int32_t handle, int64_t (*clock)()) REQUIRES(control_mutex);

  private:
    std::unique_ptr<EventQueue> queue_ GUARDED_BY(control_mutex);
};

}  // namespace qelvo
