// android.hardware.common.fmq.SynchronizedReadWrite: the one-writer, one-reader queue flavour.
// A tag type with no fields; a descriptor of this flavour carries `flags` 1.
#pragma once

namespace aidl::android::hardware::common::fmq {

class SynchronizedReadWrite {
  public:
    bool operator==(const SynchronizedReadWrite&) const = default;
};

}  // namespace aidl::android::hardware::common::fmq
