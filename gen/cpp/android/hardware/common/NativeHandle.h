// android.hardware.common.NativeHandle: file descriptors and ints that travel together.
//
// In memory only; the record owns its descriptors (closed when it is destroyed), so it is
// move-only. `ints` is carried as is and means nothing to the event queue.
#pragma once

#include <android/binder_auto_utils.h>

#include <cstdint>
#include <vector>

namespace aidl::android::hardware::common {

class NativeHandle {
  public:
    std::vector<::ndk::ScopedFileDescriptor> fds;
    std::vector<int32_t> ints;

    bool operator==(const NativeHandle&) const = default;
};

}  // namespace aidl::android::hardware::common
