// The wake-lock queue that the framework hands to initialize beside the event queue: a fast
// message queue of int32 made by transport's QueueFile. The framework writes into it the number
// of wake-up events it has handled and sets WAKE_LOCK_QUEUE_FLAG_BITS_DATA_WRITTEN on its flag;
// the service reads the counts to release its wake lock.
//
// Move-only; one thread acknowledges at a time.
#pragma once

#include <android/binder_auto_utils.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/SensorInfo.h"
#include "transport/aidl_message_queue.h"
#include "transport/queue_file.h"

namespace qelvo::client {

class WakeLockQueue {
  public:
    using Descriptor = ::aidl::android::hardware::common::fmq::MQDescriptor<
        int32_t, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

    // A zeroed queue of `capacity` int32 slots, or nullopt when capacity is 0 or larger than a
    // writer accepts, or the memfd cannot be made or mapped.
    static std::optional<WakeLockQueue> create(uint32_t capacity);

    // A descriptor whose fd is a duplicate owned by the descriptor (-1 if dup fails).
    Descriptor descriptor() const;

    // Writes `handled` (> 0) and wakes the reader with DATA_WRITTEN. False when nothing was
    // written (0 or less, or a full queue: a service that does not read releases by timeout).
    bool acknowledge(int32_t handled);

  private:
    using Writer = ::android::AidlMessageQueue<
        int32_t, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;
    WakeLockQueue(fmq::QueueFile file, std::unique_ptr<Writer> writer)
        : file_(std::move(file)), writer_(std::move(writer)) {}

    fmq::QueueFile file_;
    std::unique_ptr<Writer> writer_;  // on our own file; its counters shared with the service
};

// The handles of the listed sensors that carry SENSOR_FLAG_BITS_WAKE_UP: the framework
// acknowledges their events. Throws std::bad_alloc.
std::vector<int32_t> wake_up_handles(
    const std::vector<::aidl::android::hardware::sensors::SensorInfo>& sensors);

// How many of `events` are wake-up events to acknowledge: sensor data (not flush markers) of a
// handle in `wake_up`.
int32_t wake_up_count(std::span<const ::aidl::android::hardware::sensors::Event> events,
                      std::span<const int32_t> wake_up);

}  // namespace qelvo::client
