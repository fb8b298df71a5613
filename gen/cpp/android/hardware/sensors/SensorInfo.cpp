/*
 * Codes a SensorInfo as one framed record, passing the fifteen fields to the framing helpers in
 * declaration order, which is the wire order. A shorter incoming record leaves its uncovered
 * trailing fields at their previous values.
 */
#include "android/hardware/sensors/SensorInfo.h"

#include "qelvo/gen/parcel_framing.h"

namespace aidl::android::hardware::sensors {

// Bytes after flags from a longer record are skipped; a failing field can leave earlier fields
// already overwritten.
binder_status_t SensorInfo::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &sensorHandle, &name, &vendor, &version, &type,
                                     &typeAsString, &maxRange, &resolution, &power, &minDelayUs,
                                     &fifoReservedEventCount, &fifoMaxEventCount,
                                     &requiredPermission, &maxDelayUs, &flags);
}

// The size prefix is patched in after every field has been written.
binder_status_t SensorInfo::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, sensorHandle, name, vendor, version, type,
                                      typeAsString, maxRange, resolution, power, minDelayUs,
                                      fifoReservedEventCount, fifoMaxEventCount, requiredPermission,
                                      maxDelayUs, flags);
}

}  // namespace aidl::android::hardware::sensors
