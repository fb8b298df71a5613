// The event queue's own copy of an MQDescriptor.
//
// The copy takes the descriptor's numbers as unsigned values once they have passed the sign
// tests, and holds duplicates of the descriptor's file descriptors in a native handle that it
// owns: the caller may close the descriptor's own fds as soon as the constructor returns.
// Nothing here is trusted yet: the queue checks every grantor before mapping it.
#pragma once

#include <cutils/native_handle.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "android/hardware/common/NativeHandle.h"
#include "android/hardware/common/fmq/GrantorDescriptor.h"
#include "android/hardware/common/fmq/MQDescriptor.h"

namespace android::details {

struct GrantorShim {
    uint32_t fdIndex = 0;
    uint32_t offset = 0;
    uint64_t extent = 0;
};

class AidlMQDescriptorShim {
  public:
    // Conversion: a negative quantum or flags gives no grantors and no handle; a grantor with
    // a negative offset, extent or fdIndex (tested in that order) ends the conversion there
    // and gives no handle. Otherwise every fd of the handle is duplicated in order (a failed
    // duplicate leaves -1 in its slot) and the ints are copied.
    AidlMQDescriptorShim(
        const std::vector<::aidl::android::hardware::common::fmq::GrantorDescriptor>& grantors,
        const ::aidl::android::hardware::common::NativeHandle& handle, int32_t quantum,
        int32_t flags);

    template <typename T, typename Flavor>
    explicit AidlMQDescriptorShim(
        const ::aidl::android::hardware::common::fmq::MQDescriptor<T, Flavor>& desc)
        : AidlMQDescriptorShim(desc.grantors, desc.handle, desc.quantum, desc.flags) {}

    ~AidlMQDescriptorShim();  // closes the duplicates and deletes the handle

    AidlMQDescriptorShim(const AidlMQDescriptorShim&) = delete;
    AidlMQDescriptorShim& operator=(const AidlMQDescriptorShim&) = delete;

    const std::vector<GrantorShim>& grantors() const { return grantors_; }
    const native_handle_t* handle() const { return handle_; }  // null when there is none
    uint32_t quantum() const { return quantum_; }
    uint32_t flags() const { return flags_; }

  private:
    std::vector<GrantorShim> grantors_;
    native_handle_t* handle_ = nullptr;
    uint32_t quantum_ = 0;
    uint32_t flags_ = 0;
};

}  // namespace android::details
