#include "android/hardware/common/NativeHandle.h"

#include "qelvo/gen/parcel_framing.h"

namespace aidl::android::hardware::common {

// fds: a count, then each descriptor in the parcel's descriptor coding; reading into a slot
// closes what it held. ints: an int32 array.
binder_status_t NativeHandle::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &fds, &ints);
}

binder_status_t NativeHandle::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, fds, ints);
}

}  // namespace aidl::android::hardware::common
