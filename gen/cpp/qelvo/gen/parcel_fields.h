// One field of a parcelable, coded with the parcel primitive of its type.
//
// int32/int64/float/double/bool/int8 and enumerations (by their underlying type) as scalars; strings
// as non-null parcel strings; std::array as a fixed-size array of exactly its length;
// std::vector as a list (count, then the values, or for records and descriptors each one
// marked); a record (anything with readFromParcel/writeToParcel) as a required parcelable:
// the marker int32 1, then the record. Every reader returns at once with the first failing
// status and may leave the field partly filled.
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace qelvo::gen {

template <typename T>
concept Parcelable = requires(T& t, const T& c, AParcel* out, const AParcel* in) {
    { t.readFromParcel(in) } -> std::same_as<binder_status_t>;
    { c.writeToParcel(out) } -> std::same_as<binder_status_t>;
};

// Containers first, so that read_field/write_field below find them by ordinary lookup.
template <typename T, size_t N>
binder_status_t read_container(const AParcel* parcel, std::array<T, N>* field) {
    return ::ndk::AParcel_readFixedArray(parcel, field);
}
template <typename T>
binder_status_t read_container(const AParcel* parcel, std::vector<T>* field) {
    return ::ndk::AParcel_readVector(parcel, field);
}
template <typename T, size_t N>
binder_status_t write_container(AParcel* parcel, const std::array<T, N>& field) {
    return ::ndk::AParcel_writeFixedArray(parcel, field);
}
template <typename T>
binder_status_t write_container(AParcel* parcel, const std::vector<T>& field) {
    return ::ndk::AParcel_writeVector(parcel, field);
}

template <typename T>
binder_status_t read_field(const AParcel* parcel, T* field) {
    if constexpr (std::is_enum_v<T>) {
        std::underlying_type_t<T> raw{};
        binder_status_t status = read_field(parcel, &raw);
        if (status == STATUS_OK) *field = static_cast<T>(raw);
        return status;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return AParcel_readInt32(parcel, field);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return AParcel_readInt64(parcel, field);
    } else if constexpr (std::is_same_v<T, float>) {
        return AParcel_readFloat(parcel, field);
    } else if constexpr (std::is_same_v<T, double>) {
        return AParcel_readDouble(parcel, field);
    } else if constexpr (std::is_same_v<T, bool>) {
        return AParcel_readBool(parcel, field);
    } else if constexpr (std::is_same_v<T, int8_t>) {
        return AParcel_readByte(parcel, field);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return ::ndk::AParcel_readString(parcel, field);
    } else if constexpr (Parcelable<T>) {
        return ::ndk::AParcel_readParcelable(parcel, field);
    } else {
        return read_container(parcel, field);
    }
}

template <typename T>
binder_status_t write_field(AParcel* parcel, const T& field) {
    if constexpr (std::is_enum_v<T>) {
        return write_field(parcel, static_cast<std::underlying_type_t<T>>(field));
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return AParcel_writeInt32(parcel, field);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return AParcel_writeInt64(parcel, field);
    } else if constexpr (std::is_same_v<T, float>) {
        return AParcel_writeFloat(parcel, field);
    } else if constexpr (std::is_same_v<T, double>) {
        return AParcel_writeDouble(parcel, field);
    } else if constexpr (std::is_same_v<T, bool>) {
        return AParcel_writeBool(parcel, field);
    } else if constexpr (std::is_same_v<T, int8_t>) {
        return AParcel_writeByte(parcel, field);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return ::ndk::AParcel_writeString(parcel, field);
    } else if constexpr (Parcelable<T>) {
        return ::ndk::AParcel_writeParcelable(parcel, field);
    } else {
        return write_container(parcel, field);
    }
}

}  // namespace qelvo::gen
