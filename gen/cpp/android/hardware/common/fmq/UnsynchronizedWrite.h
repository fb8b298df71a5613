// android.hardware.common.fmq.UnsynchronizedWrite: the queue flavour whose writer never waits
// for readers. A tag type with no fields; a descriptor of this flavour carries `flags` 2.
#pragma once

namespace aidl::android::hardware::common::fmq {

class UnsynchronizedWrite {
  public:
    bool operator==(const UnsynchronizedWrite&) const = default;
};

}  // namespace aidl::android::hardware::common::fmq
