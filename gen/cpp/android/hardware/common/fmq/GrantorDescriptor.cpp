/*
 * Parcel coding for one queue region: reading and writing pass fdIndex, offset and extent in the
 * same order, with no range checks.
 */
#include "android/hardware/common/fmq/GrantorDescriptor.h"

#include "qelvo/gen/parcel_framing.h"

namespace aidl::android::hardware::common::fmq {

binder_status_t GrantorDescriptor::readFromParcel(const AParcel* parcel) {
    // Field order must stay identical to writeToParcel.
    return ::qelvo::gen::read_framed(parcel, &fdIndex, &offset, &extent);
}

binder_status_t GrantorDescriptor::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, fdIndex, offset, extent);
}

}  // namespace aidl::android::hardware::common::fmq
