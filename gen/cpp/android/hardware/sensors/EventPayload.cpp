// Parcel coding of Event::EventPayload and its member records.
#include <type_traits>
#include <utility>

#include "android/hardware/sensors/Event.h"
#include "qelvo/gen/assertion.h"
#include "qelvo/gen/parcel_framing.h"

namespace aidl::android::hardware::sensors {

using Payload = Event::EventPayload;

// Each record reads its fields in the order listed, and its writeToParcel lists the same fields in
// the same order. A field added, dropped or moved on one side only makes the two sides disagree
// about where every later field starts.
binder_status_t Payload::Vec3::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &x, &y, &z, &status);
}
binder_status_t Payload::Vec3::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, x, y, z, status);
}
binder_status_t Payload::Vec4::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &x, &y, &z, &w);
}
binder_status_t Payload::Vec4::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, x, y, z, w);
}
binder_status_t Payload::Uncal::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &x, &y, &z, &xBias, &yBias, &zBias);
}
binder_status_t Payload::Uncal::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, x, y, z, xBias, yBias, zBias);
}
binder_status_t Payload::MetaData::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &what);
}
binder_status_t Payload::MetaData::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, what);
}
binder_status_t Payload::HeartRate::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &bpm, &status);
}
binder_status_t Payload::HeartRate::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, bpm, status);
}
// Exactly 15 values.
binder_status_t Payload::Pose6Dof::readFromParcel(const AParcel* parcel) {
    // values is passed to read_framed as one field rather than element by element, and
    // writeToParcel below passes it the same way.
    return ::qelvo::gen::read_framed(parcel, &values);
}
binder_status_t Payload::Pose6Dof::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, values);
}
// Exactly 16 values.
binder_status_t Payload::Data::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &values);
}
binder_status_t Payload::Data::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, values);
}
binder_status_t Payload::HeadTracker::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &rx, &ry, &rz, &vx, &vy, &vz, &discontinuityCount);
}
binder_status_t Payload::HeadTracker::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, rx, ry, rz, vx, vy, vz, discontinuityCount);
}
binder_status_t Payload::LimitedAxesImu::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &x, &y, &z, &xSupported, &ySupported, &zSupported);
}
binder_status_t Payload::LimitedAxesImu::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, x, y, z, xSupported, ySupported, zSupported);
}
binder_status_t Payload::LimitedAxesImuUncal::readFromParcel(const AParcel* parcel) {
    // These nine fields must match writeToParcel's argument list one for one. Here the three
    // supported flags come after the biases, whereas LimitedAxesImu puts them right after the
    // readings.
    return ::qelvo::gen::read_framed(parcel, &x, &y, &z, &xBias, &yBias, &zBias, &xSupported,
                                     &ySupported, &zSupported);
}
binder_status_t Payload::LimitedAxesImuUncal::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, x, y, z, xBias, yBias, zBias, xSupported, ySupported,
                                      zSupported);
}
binder_status_t Payload::Heading::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &heading, &accuracy);
}
binder_status_t Payload::Heading::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, heading, accuracy);
}

namespace {

// Member<T> is the type stored for tag T: the return type of get<T>() with const and reference
// removed. That lets readFromParcel declare a plain local of it and value-initialize it.
template <Payload::Tag T>
using Member = std::remove_cvref_t<decltype(std::declval<const Payload&>().get<T>())>;

// Calls f with the tag as a compile-time constant; `other` for a value outside the union.
template <typename F, typename Other>
auto with_tag(int8_t tag, F&& f, Other&& other) -> decltype(other()) {
    // The switch turns a run-time tag into a compile-time constant so f can call the templated get
    // and set. A member added to the union needs its own case here; otherwise equality, reading
    // and writing all treat its tag as outside the union.
    switch (tag) {
        case Payload::vec3:
            return f(std::integral_constant<Payload::Tag, Payload::vec3>{});
        case Payload::vec4:
            return f(std::integral_constant<Payload::Tag, Payload::vec4>{});
        case Payload::uncal:
            return f(std::integral_constant<Payload::Tag, Payload::uncal>{});
        case Payload::meta:
            return f(std::integral_constant<Payload::Tag, Payload::meta>{});
        case Payload::scalar:
            return f(std::integral_constant<Payload::Tag, Payload::scalar>{});
        case Payload::stepCount:
            return f(std::integral_constant<Payload::Tag, Payload::stepCount>{});
        case Payload::heartRate:
            return f(std::integral_constant<Payload::Tag, Payload::heartRate>{});
        case Payload::pose6DOF:
            return f(std::integral_constant<Payload::Tag, Payload::pose6DOF>{});
        case Payload::dynamic:
            return f(std::integral_constant<Payload::Tag, Payload::dynamic>{});
        case Payload::additional:
            return f(std::integral_constant<Payload::Tag, Payload::additional>{});
        case Payload::data:
            return f(std::integral_constant<Payload::Tag, Payload::data>{});
        case Payload::headTracker:
            return f(std::integral_constant<Payload::Tag, Payload::headTracker>{});
        case Payload::limitedAxesImu:
            return f(std::integral_constant<Payload::Tag, Payload::limitedAxesImu>{});
        case Payload::limitedAxesImuUncal:
            return f(std::integral_constant<Payload::Tag, Payload::limitedAxesImuUncal>{});
        case Payload::heading:
            return f(std::integral_constant<Payload::Tag, Payload::heading>{});
        default:
            return other();
    }
}

}  // namespace

// Payloads holding different members are never equal. With the same tag, the held members are
// compared by their own operator==, and a tag outside the union compares false.
bool Payload::operator==(const Payload& rhs) const {
    if (_tag != rhs._tag) return false;
    return with_tag(
        _tag,
        [&](auto tag) { return get<decltype(tag)::value>() == rhs.get<decltype(tag)::value>(); },
        [] { return false; });
}

// The tag as an int32 of which only the low 8 bits count, then the member: `scalar` and
// `stepCount` bare, every other member as a required record. The member is read into zeroed
// storage; the union changes only when that read succeeds.
binder_status_t Payload::readFromParcel(const AParcel* parcel) {
    int32_t raw = 0;
    // A failed tag read returns at once, before with_tag runs, so the payload keeps its current
    // member.
    binder_status_t status = AParcel_readInt32(parcel, &raw);
    if (status != STATUS_OK) return status;
    // Narrowing drops the high bytes, so for example the raw values 0x100 and 0 select the same
    // member.
    return with_tag(
        static_cast<int8_t>(raw),
        [&](auto tag) {
            Member<decltype(tag)::value> value{};
            binder_status_t s = ::qelvo::gen::read_field(parcel, &value);
            // set replaces both tag and member together, so a payload is never left with the new
            // tag but the old member's value.
            if (s == STATUS_OK) set<decltype(tag)::value>(value);
            return s;
        },
        []() -> binder_status_t { return STATUS_BAD_VALUE; });
}

binder_status_t Payload::writeToParcel(AParcel* parcel) const {
    // The tag goes out widened to int32. readFromParcel narrows it back to int8_t, the same type
    // with_tag takes on the next line.
    binder_status_t status = AParcel_writeInt32(parcel, getTag());
    if (status != STATUS_OK) return status;
    // Dispatch goes through the same with_tag as readFromParcel, so each tag is followed by the
    // member that the reader will decode for it.
    return with_tag(
        getTag(),
        [&](auto tag) { return ::qelvo::gen::write_field(parcel, get<decltype(tag)::value>()); },
        []() -> binder_status_t {
            // set() only takes the union's own tags and readFromParcel refuses others.
            ::qelvo::gen::assertion_failed("can't reach here");
        });
}

}  // namespace aidl::android::hardware::sensors
