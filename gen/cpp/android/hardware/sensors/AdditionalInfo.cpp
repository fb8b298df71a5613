#include "android/hardware/sensors/AdditionalInfo.h"

#include "qelvo/gen/assertion.h"
#include "qelvo/gen/parcel_framing.h"

namespace aidl::android::hardware::sensors {

using Payload = AdditionalInfo::AdditionalInfoPayload;

// Exactly 14 values; any other count or a null array fails the read.
binder_status_t Payload::Int32Values::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &values);
}
binder_status_t Payload::Int32Values::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, values);
}
binder_status_t Payload::FloatValues::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &values);
}
binder_status_t Payload::FloatValues::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, values);
}

namespace {

// Reads the member into zeroed storage; the union changes only when that read succeeds.
template <Payload::Tag T, typename M>
binder_status_t read_member(const AParcel* parcel, Payload* payload) {
    M value;
    binder_status_t status = ::qelvo::gen::read_field(parcel, &value);
    if (status == STATUS_OK) payload->set<T>(value);
    return status;
}

}  // namespace

// The tag as an int32 of which only the low 8 bits count, then the member as a required record.
binder_status_t Payload::readFromParcel(const AParcel* parcel) {
    int32_t raw = 0;
    binder_status_t status = AParcel_readInt32(parcel, &raw);
    if (status != STATUS_OK) return status;
    switch (static_cast<int8_t>(raw)) {
        case dataInt32:
            return read_member<dataInt32, Int32Values>(parcel, this);
        case dataFloat:
            return read_member<dataFloat, FloatValues>(parcel, this);
        default:
            return STATUS_BAD_VALUE;
    }
}

binder_status_t Payload::writeToParcel(AParcel* parcel) const {
    binder_status_t status = AParcel_writeInt32(parcel, getTag());
    if (status != STATUS_OK) return status;
    switch (getTag()) {
        case dataInt32:
            return ::qelvo::gen::write_field(parcel, get<dataInt32>());
        case dataFloat:
            return ::qelvo::gen::write_field(parcel, get<dataFloat>());
    }
    // set() only takes the union's own tags and readFromParcel refuses others.
    ::qelvo::gen::assertion_failed("can't reach here");
}

binder_status_t AdditionalInfo::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &type, &serial, &payload);
}

binder_status_t AdditionalInfo::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, type, serial, payload);
}

}  // namespace aidl::android::hardware::sensors
