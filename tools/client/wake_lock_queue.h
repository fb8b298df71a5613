// The wake-lock queue that the framework hands to initialize beside the event queue: a fast
// message queue of int32 made by transport's QueueFile. The service never attaches to it; the
// tools make a real one so that initialize receives what a framework would send.
#pragma once

#include <android/binder_auto_utils.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "transport/queue_file.h"

namespace qelvo::client {

class WakeLockQueue {
  public:
    using Descriptor = ::aidl::android::hardware::common::fmq::MQDescriptor<
        int32_t, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

    // A zeroed queue of `capacity` int32 slots, or nullopt when capacity is 0 or larger than a
    // writer accepts, or the memfd cannot be made.
    static std::optional<WakeLockQueue> create(uint32_t capacity);

    // A descriptor whose fd is a duplicate owned by the descriptor (-1 if dup fails).
    Descriptor descriptor() const;

  private:
    explicit WakeLockQueue(fmq::QueueFile file) : file_(std::move(file)) {}

    fmq::QueueFile file_;
};

}  // namespace qelvo::client
