/*
 * Parcel coding for a dynamic sensor record and its Uuid: the outer record writes connected,
 * sensorHandle, then the uuid, and reading takes them in the same order.
 */
#include "android/hardware/sensors/DynamicSensorInfo.h"

#include "qelvo/gen/parcel_framing.h"

namespace aidl::android::hardware::sensors {

// Exactly 16 bytes; any other count or a null array fails the read.
binder_status_t DynamicSensorInfo::Uuid::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &values);
}

binder_status_t DynamicSensorInfo::Uuid::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, values);
}

binder_status_t DynamicSensorInfo::readFromParcel(const AParcel* parcel) {
    // Reordering this list or the write list alone breaks the pair.
    return ::qelvo::gen::read_framed(parcel, &connected, &sensorHandle, &uuid);
}

binder_status_t DynamicSensorInfo::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, connected, sensorHandle, uuid);
}

}  // namespace aidl::android::hardware::sensors
