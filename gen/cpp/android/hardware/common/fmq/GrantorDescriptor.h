// android.hardware.common.fmq.GrantorDescriptor: one region of a fast message queue.
//
// The values come from the queue's creator in another process: nothing here is checked;
// the queue that maps the region checks every field first.
#pragma once

#include <cstdint>

#include <android/binder_parcel.h>

namespace aidl::android::hardware::common::fmq {

class GrantorDescriptor {
  public:
    static constexpr const char* descriptor = "android.hardware.common.fmq.GrantorDescriptor";

    int32_t fdIndex = 0;  // index into the handle's fds
    int32_t offset = 0;   // byte offset of the region within that file
    int64_t extent = 0;   // length of the region in bytes

    bool operator==(const GrantorDescriptor&) const = default;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;
};

}  // namespace aidl::android::hardware::common::fmq
