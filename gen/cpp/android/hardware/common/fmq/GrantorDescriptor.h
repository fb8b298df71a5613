// android.hardware.common.fmq.GrantorDescriptor: one region of a fast message queue.
//
// The values come from the queue's creator in another process: nothing here is checked;
// the queue that maps the region checks every field first.
#pragma once

#include <cstdint>

namespace aidl::android::hardware::common::fmq {

class GrantorDescriptor {
  public:
    int32_t fdIndex = 0;  // index into the handle's fds
    int32_t offset = 0;   // byte offset of the region within that file
    int64_t extent = 0;   // length of the region in bytes

    bool operator==(const GrantorDescriptor&) const = default;
};

}  // namespace aidl::android::hardware::common::fmq
