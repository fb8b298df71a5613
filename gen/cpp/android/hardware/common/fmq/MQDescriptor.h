// android.hardware.common.fmq.MQDescriptor: how to find a fast message queue's shared memory.
//
// Grantor roles by index: 0 read counter, 1 write counter, 2 data ring, 3 event-flag word
// (optional). T is the element type and Flavor the queue flavour tag; both only type the
// record, neither changes its fields. Move-only: `handle` owns its descriptors. Everything
// in it comes from another process and is checked by the queue that attaches to it.
#pragma once

#include <cstdint>
#include <vector>

#include <android/binder_parcel.h>

#include "android/hardware/common/NativeHandle.h"
#include "android/hardware/common/fmq/GrantorDescriptor.h"
#include "qelvo/gen/parcel_framing.h"

namespace aidl::android::hardware::common::fmq {

template <typename T, typename Flavor>
class MQDescriptor {
  public:
    static constexpr const char* descriptor = "android.hardware.common.fmq.MQDescriptor";

    std::vector<GrantorDescriptor> grantors;
    ::aidl::android::hardware::common::NativeHandle handle;
    int32_t quantum = 0;  // size of one element in bytes
    int32_t flags = 0;    // queue flavour: 1 synchronized read-write, 2 unsynchronized write

    bool operator==(const MQDescriptor&) const = default;

    // `grantors` is a list of marked records and may not be null (a negative count fails);
    // `handle` is a required record.
    binder_status_t readFromParcel(const AParcel* parcel) {
        return ::qelvo::gen::read_framed(parcel, &grantors, &handle, &quantum, &flags);
    }
    binder_status_t writeToParcel(AParcel* parcel) const {
        return ::qelvo::gen::write_framed(parcel, grantors, handle, quantum, flags);
    }
};

}  // namespace aidl::android::hardware::common::fmq
