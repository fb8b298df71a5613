#include "android/hardware/sensors/Event.h"

#include "qelvo/gen/parcel_framing.h"

namespace aidl::android::hardware::sensors {

// `payload` travels as a required record: the marker int32 1, then the union.
binder_status_t Event::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &timestamp, &sensorHandle, &sensorType, &payload);
}

binder_status_t Event::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, timestamp, sensorHandle, sensorType, payload);
}

}  // namespace aidl::android::hardware::sensors
