#include "hal/event_outlet.h"

#include <new>
#include <utility>

namespace qelvo {

using ::aidl::android::hardware::sensors::SensorType;
using Payload = EventOutlet::Event::EventPayload;

bool EventOutlet::attach_locked(const Descriptor& descriptor) {
    try {
        auto queue = std::make_unique<EventQueue>(descriptor, true);
        // The previous queue is destroyed here, unmapped while no write into it can run.
        queue_ = std::move(queue);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool EventOutlet::attach(const Descriptor& descriptor) {
    MutexLock lock(control_mutex);
    return attach_locked(descriptor);
}

bool EventOutlet::write_batch_locked(const Event* events, size_t count) {
    if (!ready_locked()) return false;
    // A refused write (too little room) drops the whole batch; nothing is retried.
    if (!queue_->write(events, count)) return false;
    if (auto* flag = queue_->getEventFlag()) flag->wake(1);
    return true;
}

void EventOutlet::write_batch(const Event* events, size_t count) {
    // The whole write, its wake included, under the lock: it cannot overlap a flush, and the
    // queue it goes into is the one attached now and stays alive until the lock is released. A
    // later initialize's queue gets this batch, the replaced one nothing more.
    MutexLock lock(control_mutex);
    (void)write_batch_locked(events, count);
}

bool EventOutlet::write_flush_marker_locked(int32_t handle, int64_t (*clock)()) {
    if (!ready_locked()) return false;

    const int64_t timestamp = clock();  // read before the slot is reserved
    EventQueue::MemTransaction tx;
    if (!queue_->beginWrite(1, &tx)) return false;
    const auto& first = tx.getFirstRegion();
    const auto& second = tx.getSecondRegion();
    if (first.getLength() == 0 && second.getLength() == 0) return false;
    Event* slot = first.getLength() != 0 ? first.getAddress() : second.getAddress();

    // Filled in place: the header fields, the tag and bytes 24..39 (`what` and the zeroed rest
    // of the default value area); the slot's other bytes keep whatever they held.
    slot->timestamp = timestamp;
    slot->sensorHandle = handle;
    slot->sensorType = SensorType::META_DATA;
    slot->payload.set<Payload::meta>(
        Payload::MetaData{Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE});
    queue_->commitWrite(1);
    if (auto* flag = queue_->getEventFlag()) flag->wake(1);
    return true;
}

}  // namespace qelvo
