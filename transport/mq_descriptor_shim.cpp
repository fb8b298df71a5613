/*
 * Converts an AIDL queue descriptor into unsigned numbers and a native handle that holds its own
 * duplicates of the fds. The destructor closes and frees that handle.
 */
#include "transport/mq_descriptor_shim.h"

#include <climits>

#include "transport/internal/os_shim.h"

namespace android::details {

AidlMQDescriptorShim::AidlMQDescriptorShim(
    const std::vector<::aidl::android::hardware::common::fmq::GrantorDescriptor>& grantors,
    const ::aidl::android::hardware::common::NativeHandle& handle, int32_t quantum, int32_t flags) {
    if (quantum < 0 || flags < 0) return;
    quantum_ = static_cast<uint32_t>(quantum);
    flags_ = static_cast<uint32_t>(flags);

    grantors_.reserve(grantors.size());
    for (const auto& g : grantors) {
        // Grantors converted before this one stay in grantors_, but handle_ stays null, so
        // QueueMemory::attach refuses the shim.
        if (g.offset < 0 || g.extent < 0 || g.fdIndex < 0) return;  // no handle: not valid
        grantors_.push_back({static_cast<uint32_t>(g.fdIndex), static_cast<uint32_t>(g.offset),
                             static_cast<uint64_t>(g.extent)});
    }

    // native_handle_create refuses counts above its own limits; guard the int conversion.
    if (handle.fds.size() > INT_MAX || handle.ints.size() > INT_MAX) return;
    const int num_fds = static_cast<int>(handle.fds.size());
    const int num_ints = static_cast<int>(handle.ints.size());
    handle_ = native_handle_create(num_fds, num_ints);
    if (handle_ == nullptr) return;
    // Fds fill data[0..num_fds) and the ints follow from data[num_fds]; for example, 1 fd and 2
    // ints fill slots 0, 1 and 2.
    int* slots = handle_->data;
    for (int i = 0; i < num_fds; ++i) {
        const int fd = handle.fds[static_cast<size_t>(i)].get();
        // A negative source fd or a failed dup still takes its slot, as -1, so the int slots keep
        // their indices.
        const int copy = fd >= 0 ? qelvo::os::dup_cloexec(fd) : -1;
        slots[i] = copy >= 0 ? copy : -1;
    }
    for (int i = 0; i < num_ints; ++i) slots[num_fds + i] = handle.ints[static_cast<size_t>(i)];
}

AidlMQDescriptorShim::~AidlMQDescriptorShim() {
    // Null when the constructor returned early, so there is no handle to close or delete.
    if (handle_ == nullptr) return;
    native_handle_close(handle_);
    native_handle_delete(handle_);
}

}  // namespace android::details
