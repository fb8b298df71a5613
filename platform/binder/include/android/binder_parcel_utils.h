// C++ helpers over the parcel C API, in the shape generated interface code calls them:
// parcelables with presence markers, binders, descriptors, strings and vectors.
//
// A parcelable P has `binder_status_t writeToParcel(AParcel*) const` and
// `binder_status_t readFromParcel(const AParcel*)`. A required parcelable is written as the
// marker int32 1 then its body; reading a marker of 0 fails with STATUS_UNEXPECTED_NULL.
#pragma once

#include <syslog.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

namespace ndk {

// ---- parcelables ----

template <typename P>
binder_status_t AParcel_writeParcelable(AParcel* parcel, const P& p) {
    // The marker 1 tells the reader a value follows; the nullable writer uses 0 for an absent
    // value, so both forms share one layout.
    binder_status_t status = AParcel_writeInt32(parcel, 1);
    // On a failed marker write the body is not written, and the caller gets that status.
    if (status != STATUS_OK) return status;
    return p.writeToParcel(parcel);
}

// Pairs with AParcel_writeParcelable: reads the int32 marker, then the body into *p.
template <typename P>
binder_status_t AParcel_readParcelable(const AParcel* parcel, P* p) {
    int32_t marker = 0;
    binder_status_t status = AParcel_readInt32(parcel, &marker);
    if (status != STATUS_OK) return status;
    // Any nonzero marker counts as present, not only 1; *p is left untouched when this returns.
    if (marker == 0) return STATUS_UNEXPECTED_NULL;
    return p->readFromParcel(parcel);
}

template <typename P>
binder_status_t AParcel_writeNullableParcelable(AParcel* parcel, const std::optional<P>& p) {
    // An absent value is only the marker 0, with no body after it.
    if (!p) return AParcel_writeInt32(parcel, 0);
    // A present value uses the required layout, so a required reader can read it unless it is
    // absent.
    return AParcel_writeParcelable(parcel, *p);
}

template <typename P>
binder_status_t AParcel_readNullableParcelable(const AParcel* parcel, std::optional<P>* p) {
    int32_t marker = 0;
    binder_status_t status = AParcel_readInt32(parcel, &marker);
    if (status != STATUS_OK) return status;
    // Marker 0 is a valid absent value here, unlike in AParcel_readParcelable; the optional is
    // emptied and the read succeeds.
    if (marker == 0) {
        p->reset();
        return STATUS_OK;
    }
    // The value is default-constructed before its body is read, so on a failed body read *p stays
    // engaged and holds whatever readFromParcel left in it.
    p->emplace();
    return (*p)->readFromParcel(parcel);
}

// ---- binders and interfaces ----

inline binder_status_t AParcel_writeRequiredStrongBinder(AParcel* parcel,
                                                         const SpAIBinder& binder) {
    // A null binder is refused before anything is written, so the parcel is unchanged on this
    // error.
    if (binder.get() == nullptr) return STATUS_UNEXPECTED_NULL;
    return AParcel_writeStrongBinder(parcel, binder.get());
}

inline binder_status_t AParcel_writeNullableStrongBinder(AParcel* parcel,
                                                         const SpAIBinder& binder) {
    // Null is passed through, so an empty SpAIBinder is written as a null binder.
    return AParcel_writeStrongBinder(parcel, binder.get());
}

inline binder_status_t AParcel_readRequiredStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
    AIBinder* read = nullptr;
    // The read result starts at nullptr, so a successful read of a null binder leaves it null.
    binder_status_t status = AParcel_readStrongBinder(parcel, &read);
    if (status != STATUS_OK) return status;
    // The result is stored before the null check, so a null read still clears *binder and returns
    // STATUS_UNEXPECTED_NULL.
    binder->set(read);
    return read == nullptr ? STATUS_UNEXPECTED_NULL : STATUS_OK;
}

inline binder_status_t AParcel_readNullableStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
    AIBinder* read = nullptr;
    binder_status_t status = AParcel_readStrongBinder(parcel, &read);
    // Unlike the required reader, a failed read leaves *binder holding its old binder.
    if (status == STATUS_OK) binder->set(read);
    return status;
}

// ---- file descriptors ----

inline binder_status_t AParcel_writeRequiredParcelFileDescriptor(AParcel* parcel,
                                                                 const ScopedFileDescriptor& fd) {
    // Any negative descriptor counts as absent, not only -1.
    if (fd.get() < 0) {
        syslog(LOG_ERR, "Passing -1 file descriptor as non-@nullable AIDL ParcelFileDescriptor");
        return STATUS_UNEXPECTED_NULL;
    }
    // Only the descriptor number is passed; fd keeps owning it.
    return AParcel_writeParcelFileDescriptor(parcel, fd.get());
}

inline binder_status_t AParcel_writeNullableParcelFileDescriptor(AParcel* parcel,
                                                                 const ScopedFileDescriptor& fd) {
    // Every negative value is normalised to -1 before writing, so the parcel sees a single absent
    // value.
    return AParcel_writeParcelFileDescriptor(parcel, fd.get() < 0 ? -1 : fd.get());
}

// Replaces (and so closes) what *fd held only when the read succeeds.
inline binder_status_t AParcel_readRequiredParcelFileDescriptor(const AParcel* parcel,
                                                                ScopedFileDescriptor* fd) {
    int read = -1;
    binder_status_t status = AParcel_readParcelFileDescriptor(parcel, &read);
    if (status != STATUS_OK) return status;
    // A negative descriptor is refused without touching *fd, so its old descriptor stays open.
    if (read < 0) return STATUS_UNEXPECTED_NULL;
    fd->reset(read);
    return STATUS_OK;
}

inline binder_status_t AParcel_readNullableParcelFileDescriptor(const AParcel* parcel,
                                                                ScopedFileDescriptor* fd) {
    int read = -1;
    binder_status_t status = AParcel_readParcelFileDescriptor(parcel, &read);
    // A negative read is stored too, so a null descriptor empties *fd.
    if (status == STATUS_OK) fd->reset(read);
    return status;
}

// ---- strings ----

inline bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer) {
    // A length of 0 is also refused, because the resize below needs at least 1.
    if (length <= 0) return false;  // -1 (null) is refused by the non-null reader
    auto* str = static_cast<std::string*>(stringData);
    // The length counts a terminator: resizing to length - 1 leaves room for that byte, because
    // std::string keeps one past its size, so length 6 gives a 5-character string and a 6-byte
    // buffer.
    str->resize(static_cast<size_t>(length) - 1);
    *buffer = str->data();
    return true;
}

inline binder_status_t AParcel_writeString(AParcel* parcel, const std::string& str) {
    // The size is passed separately, so a string with embedded NUL bytes is written in full rather
    // than cut at the first one.
    return ::AParcel_writeString(parcel, str.c_str(), static_cast<int32_t>(str.size()));
}

inline binder_status_t AParcel_readString(const AParcel* parcel, std::string* str) {
    // The std::string itself is the allocator's user data, so the string is resized in place.
    return ::AParcel_readString(parcel, str, AParcel_stdStringAllocator);
}

inline binder_status_t AParcel_writeString(AParcel* parcel, const std::optional<std::string>& str) {
    // Length -1 with a null pointer is how an absent string is written.
    if (!str) return ::AParcel_writeString(parcel, nullptr, -1);
    return AParcel_writeString(parcel, *str);
}

inline binder_status_t AParcel_readString(const AParcel* parcel, std::optional<std::string>* str) {
    auto alloc = [](void* data, int32_t length, char** buffer) -> bool {
        auto* opt = static_cast<std::optional<std::string>*>(data);
        // A negative length is accepted here and empties the optional; the non-optional reader
        // refuses it.
        if (length < 0) {
            opt->reset();
            *buffer = nullptr;
            return true;
        }
        // Length 0 is mapped to an empty string instead of underflowing; as in the plain
        // allocator, length 6 gives 5 characters.
        opt->emplace(static_cast<size_t>(length == 0 ? 0 : length - 1), '\0');
        *buffer = (*opt)->data();
        return true;
    };
    // The lambda captures nothing, so it converts to the plain function pointer the C call needs.
    return ::AParcel_readString(parcel, str, alloc);
}

// ---- vectors ----

namespace internal {

template <typename T>
bool vectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
    // A negative (null) count is refused, so reading a null array into a plain vector fails.
    if (length < 0) return false;
    auto* vec = static_cast<std::vector<T>*>(vectorData);
    // The vector is value-initialised to exactly length elements, and the C call fills them
    // through the returned pointer.
    vec->resize(static_cast<size_t>(length));
    *outBuffer = vec->data();
    return true;
}

template <typename T>
bool optionalVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
    auto* opt = static_cast<std::optional<std::vector<T>>*>(vectorData);
    // A null array empties the optional and succeeds, with no buffer to fill.
    if (length < 0) {
        opt->reset();
        *outBuffer = nullptr;
        return true;
    }
    // A new vector of length elements replaces any previous contents.
    opt->emplace(static_cast<size_t>(length));
    *outBuffer = (*opt)->data();
    return true;
}

template <typename V>
bool resizeAllocator(void* vectorData, int32_t length) {
    // Only the element count is set here; the element callbacks of the array readers fill each
    // slot afterwards.
    if (length < 0) return false;
    static_cast<V*>(vectorData)->resize(static_cast<size_t>(length));
    return true;
}

}  // namespace internal

// Expands to four overloads per element type: a write and a read for the vector, and a write and a
// read for the optional vector, where an absent vector is written as a null pointer with count -1.
#define QELVO_NDK_PRIMITIVE_VECTOR(T, Name)                                                      \
    inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<T>& vec) {     \
        return AParcel_write##Name##Array(parcel, vec.data(), static_cast<int32_t>(vec.size())); \
    }                                                                                            \
    inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<T>* vec) {      \
        return AParcel_read##Name##Array(parcel, vec, internal::vectorAllocator<T>);             \
    }                                                                                            \
    inline binder_status_t AParcel_writeVector(AParcel* parcel,                                  \
                                               const std::optional<std::vector<T>>& vec) {       \
        if (!vec) return AParcel_write##Name##Array(parcel, nullptr, -1);                        \
        return AParcel_writeVector(parcel, *vec);                                                \
    }                                                                                            \
    inline binder_status_t AParcel_readVector(const AParcel* parcel,                             \
                                              std::optional<std::vector<T>>* vec) {              \
        return AParcel_read##Name##Array(parcel, vec, internal::optionalVectorAllocator<T>);     \
    }

// Each pair names a C array function by suffix, so char16_t goes through the Char arrays and
// int8_t through the Byte arrays.
QELVO_NDK_PRIMITIVE_VECTOR(int32_t, Int32)
QELVO_NDK_PRIMITIVE_VECTOR(uint32_t, Uint32)
QELVO_NDK_PRIMITIVE_VECTOR(int64_t, Int64)
QELVO_NDK_PRIMITIVE_VECTOR(uint64_t, Uint64)
QELVO_NDK_PRIMITIVE_VECTOR(float, Float)
QELVO_NDK_PRIMITIVE_VECTOR(double, Double)
QELVO_NDK_PRIMITIVE_VECTOR(char16_t, Char)
QELVO_NDK_PRIMITIVE_VECTOR(int8_t, Byte)
#undef QELVO_NDK_PRIMITIVE_VECTOR

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<uint8_t>& vec) {
    // uint8_t and int8_t have the same size, so the bytes are written as a byte array unchanged.
    return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(vec.data()),
                                  static_cast<int32_t>(vec.size()));
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<uint8_t>* vec) {
    auto alloc = [](void* data, int32_t length, int8_t** out) -> bool {
        // As in the primitive vectors, a null array is refused.
        if (length < 0) return false;
        auto* v = static_cast<std::vector<uint8_t>*>(data);
        v->resize(static_cast<size_t>(length));
        *out = reinterpret_cast<int8_t*>(v->data());
        return true;
    };
    return AParcel_readByteArray(parcel, vec, alloc);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<bool>& vec) {
    // std::vector<bool> packs its bits and has no element array, so each value is fetched by index
    // through this callback.
    auto get = [](const void* data, size_t i) -> bool {
        return (*static_cast<const std::vector<bool>*>(data))[i];
    };
    return AParcel_writeBoolArray(parcel, &vec, static_cast<int32_t>(vec.size()), get);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<bool>* vec) {
    auto set = [](void* data, size_t i, bool value) {
        (*static_cast<std::vector<bool>*>(data))[i] = value;
    };
    // The vector is sized first by resizeAllocator, then set stores each element by index.
    return AParcel_readBoolArray(parcel, vec, internal::resizeAllocator<std::vector<bool>>, set);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<std::string>& vec) {
    // Each element's length excludes the terminator, matching the single-string writer.
    auto get = [](const void* data, size_t i, int32_t* outLength) -> const char* {
        const std::string& s = (*static_cast<const std::vector<std::string>*>(data))[i];
        *outLength = static_cast<int32_t>(s.size());
        return s.c_str();
    };
    return AParcel_writeStringArray(parcel, &vec, static_cast<int32_t>(vec.size()), get);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<std::string>* vec) {
    auto element = [](void* data, size_t i, int32_t length, char** buffer) -> bool {
        // A null element is refused, so one null entry fails the whole read.
        if (length < 0) return false;
        std::string& s = (*static_cast<std::vector<std::string>*>(data))[i];
        // As in the string reader, length 0 becomes an empty string and length n becomes n - 1
        // characters.
        s.resize(static_cast<size_t>(length == 0 ? 0 : length - 1));
        *buffer = s.data();
        return true;
    };
    return AParcel_readStringArray(parcel, vec, internal::resizeAllocator<std::vector<std::string>>,
                                   element);
}

// Vectors of parcelables, descriptors or binders: int32 count (-1 null), then each element as
// a required value.
template <typename T>
binder_status_t AParcel_writeVectorElement(AParcel* parcel, const T& value) {
    // The branch is chosen at compile time; any other T must provide writeToParcel.
    if constexpr (std::is_same_v<T, ScopedFileDescriptor>) {
        return AParcel_writeRequiredParcelFileDescriptor(parcel, value);
    } else if constexpr (std::is_same_v<T, SpAIBinder>) {
        return AParcel_writeRequiredStrongBinder(parcel, value);
    } else {
        // Each element carries its own marker 1.
        return AParcel_writeParcelable(parcel, value);
    }
}

template <typename T>
binder_status_t AParcel_readVectorElement(const AParcel* parcel, T* value) {
    if constexpr (std::is_same_v<T, ScopedFileDescriptor>) {
        return AParcel_readRequiredParcelFileDescriptor(parcel, value);
    } else if constexpr (std::is_same_v<T, SpAIBinder>) {
        // A null element binder fails the read with STATUS_UNEXPECTED_NULL.
        return AParcel_readRequiredStrongBinder(parcel, value);
    } else {
        return AParcel_readParcelable(parcel, value);
    }
}

template <typename T>
binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<T>& vec) {
    // Captureless, so it converts to a C function pointer; the vector travels as the void* data
    // argument.
    auto write = [](AParcel* p, const void* data, size_t i) -> binder_status_t {
        return AParcel_writeVectorElement(p, (*static_cast<const std::vector<T>*>(data))[i]);
    };
    return AParcel_writeParcelableArray(parcel, &vec, static_cast<int32_t>(vec.size()), write);
}

// Elements are read into value-initialised storage; a count above the bytes left fails before
// anything is allocated.
template <typename T>
binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<T>* vec) {
    auto read = [](const AParcel* p, void* data, size_t i) -> binder_status_t {
        // Each slot is read in place, after resizeAllocator has sized the vector.
        return AParcel_readVectorElement(p, &(*static_cast<std::vector<T>*>(data))[i]);
    };
    return AParcel_readParcelableArray(parcel, vec, internal::resizeAllocator<std::vector<T>>,
                                       read);
}

// ---- fixed-size arrays: written as arrays of exactly N; any other count fails the read ----

template <typename T, size_t N>
binder_status_t AParcel_writeFixedArray(AParcel* parcel, const std::array<T, N>& arr) {
    // N is cast to the int32 count the C calls take.
    constexpr int32_t n = static_cast<int32_t>(N);
    // Only int32_t, int64_t, float, double, int8_t and uint8_t elements compile; the static_assert
    // depends on T, so it fires only when another type is used.
    if constexpr (std::is_same_v<T, int32_t>)
        return AParcel_writeInt32Array(parcel, arr.data(), n);
    else if constexpr (std::is_same_v<T, int64_t>)
        return AParcel_writeInt64Array(parcel, arr.data(), n);
    else if constexpr (std::is_same_v<T, float>)
        return AParcel_writeFloatArray(parcel, arr.data(), n);
    else if constexpr (std::is_same_v<T, double>)
        return AParcel_writeDoubleArray(parcel, arr.data(), n);
    else if constexpr (std::is_same_v<T, int8_t>)
        return AParcel_writeByteArray(parcel, arr.data(), n);
    else if constexpr (std::is_same_v<T, uint8_t>)
        return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(arr.data()), n);
    else
        static_assert(sizeof(T) == 0, "unsupported fixed-size array element");
}

template <typename T, size_t N>
binder_status_t AParcel_readFixedArray(const AParcel* parcel, std::array<T, N>* arr) {
    using E = std::conditional_t<std::is_same_v<T, uint8_t>, int8_t, T>;
    // No memory is allocated: the count must equal N exactly, and the C call writes straight into
    // the array's own storage.
    auto alloc = [](void* data, int32_t length, E** out) -> bool {
        if (length != static_cast<int32_t>(N)) return false;
        *out = reinterpret_cast<E*>(static_cast<std::array<T, N>*>(data)->data());
        return true;
    };
    // Every branch that compiles assigns status; the last branch stops compilation instead.
    binder_status_t status;
    // uint8_t arrays reach the Byte branch through E, which is int8_t for them.
    if constexpr (std::is_same_v<E, int32_t>)
        status = AParcel_readInt32Array(parcel, arr, alloc);
    else if constexpr (std::is_same_v<E, int64_t>)
        status = AParcel_readInt64Array(parcel, arr, alloc);
    else if constexpr (std::is_same_v<E, float>)
        status = AParcel_readFloatArray(parcel, arr, alloc);
    else if constexpr (std::is_same_v<E, double>)
        status = AParcel_readDoubleArray(parcel, arr, alloc);
    else if constexpr (std::is_same_v<E, int8_t>)
        status = AParcel_readByteArray(parcel, arr, alloc);
    else
        static_assert(sizeof(T) == 0, "unsupported fixed-size array element");
    // A wrong count is refused by the allocator; report it as a bad value, not a memory error.
    return status == STATUS_NO_MEMORY ? STATUS_BAD_VALUE : status;
}

}  // namespace ndk
