// android.hardware.common.NativeHandle: file descriptors and ints that travel together.
//
// The record owns its descriptors (closed when it is destroyed, a failed close goes to the
// system log), so it is move-only. `ints` is carried as is and means nothing to the event queue.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <vector>

namespace aidl::android::hardware::common {

class NativeHandle {
  public:
    static constexpr const char* descriptor = "android.hardware.common.NativeHandle";

    std::vector<::ndk::ScopedFileDescriptor> fds;
    std::vector<int32_t> ints;

    bool operator==(const NativeHandle&) const = default;

    // Reading replaces (and so closes) descriptors already held; a negative descriptor on the
    // wire fails with STATUS_UNEXPECTED_NULL. Writing a negative descriptor logs and fails with
    // STATUS_UNEXPECTED_NULL. The parcel gets duplicates; this record keeps its own.
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;
};

}  // namespace aidl::android::hardware::common
