// Parcel arrays and strings: an int32 count (-1 null) then the elements. A count is checked
// against the bytes left before any allocator runs, so no untrusted count sizes an allocation.
#include <cstring>

#include <android/binder_parcel.h>

#include "parcel_impl.h"
#include "parcel_io.h"

using namespace qelvo::binder;

namespace {

// Restores the position on every failure path.
struct PositionGuard {
    const AParcel* p;
    size_t start;
    bool committed = false;
    explicit PositionGuard(const AParcel* parcel) : p(parcel), start(parcel->pos) {}
    ~PositionGuard() {
        if (!committed) p->pos = start;
    }
    // Marks success so the destructor keeps the new position. Every successful return in this file
    // goes through it.
    binder_status_t ok() {
        committed = true;
        return STATUS_OK;
    }
};

// Reads the count and checks that `count` elements of at least `min_wire` bytes fit.
binder_status_t read_count(const AParcel* p, size_t min_wire, int32_t* count) {
    binder_status_t s = AParcel_readInt32(p, count);
    if (s != STATUS_OK) return s;
    // -1 is the null count; anything lower is malformed.
    if (*count < -1) return STATUS_BAD_VALUE;
    // Written as count > remaining / min_wire, so the check cannot overflow. For example, with 12
    // bytes left and min_wire 4, counts up to 3 pass.
    if (*count > 0 && static_cast<size_t>(*count) > remaining(p) / min_wire) {
        return STATUS_BAD_VALUE;
    }
    return STATUS_OK;
}

binder_status_t write_count(AParcel* p, const void* data, int32_t length) {
    // A negative length other than -1, or a null array with elements, is STATUS_BAD_VALUE. -1
    // writes a null array whatever data points to.
    if (length < -1 || (length > 0 && data == nullptr)) return STATUS_BAD_VALUE;
    return AParcel_writeInt32(p, length);
}

template <typename T>
binder_status_t write_packed(AParcel* p, const T* data, int32_t length) {
    PositionGuard g(p);
    binder_status_t s = write_count(p, data, length);
    if (s != STATUS_OK) return s;
    if (length > 0) {
        // The elements go out in one write_bytes and are padded once at the end. For example, 3
        // int8s take 4 bytes of count plus 4 bytes for the 3 data bytes.
        s = write_bytes(p, data, static_cast<size_t>(length) * sizeof(T));
        if (s != STATUS_OK) return s;
    }
    return g.ok();
}

// For types whose elements take exactly sizeof(T) bytes, contiguous (4- or 8-byte types), or
// packed bytes.
template <typename T, typename Alloc>
binder_status_t read_packed(const AParcel* p, void* arrayData, Alloc alloc) {
    PositionGuard g(p);
    int32_t count = 0;
    binder_status_t s = read_count(p, sizeof(T), &count);
    if (s != STATUS_OK) return s;
    T* buffer = nullptr;
    if (count < 0) return alloc(arrayData, -1, &buffer) ? g.ok() : STATUS_UNEXPECTED_NULL;
    size_t bytes = static_cast<size_t>(count) * sizeof(T);
    // read_count allowed count × sizeof(T) up to the bytes left, but padding can go past that. For
    // example, 6 bytes left and 5 int8s pass there, yet pad4(5) = 8 fails here, before the
    // allocator runs.
    if (pad4(bytes) > remaining(p)) return STATUS_BAD_VALUE;
    // The allocator may return a null buffer only for a count of 0.
    if (!alloc(arrayData, count, &buffer) || (count > 0 && buffer == nullptr)) {
        return STATUS_NO_MEMORY;
    }
    s = read_bytes(p, buffer, bytes);
    if (s != STATUS_OK) return s;
    return g.ok();
}

// Elements written one int32 each (char16).
binder_status_t read_widened_chars(const AParcel* p, void* arrayData,
                                   AParcel_charArrayAllocator alloc) {
    PositionGuard g(p);
    int32_t count = 0;
    // Each char16 was widened to an int32, so every element needs 4 bytes.
    binder_status_t s = read_count(p, 4, &count);
    if (s != STATUS_OK) return s;
    char16_t* buffer = nullptr;
    if (count < 0) return alloc(arrayData, -1, &buffer) ? g.ok() : STATUS_UNEXPECTED_NULL;
    if (!alloc(arrayData, count, &buffer) || (count > 0 && buffer == nullptr)) {
        return STATUS_NO_MEMORY;
    }
    // A failure partway through leaves the caller's buffer partly filled; the guard restores only
    // pos.
    for (int32_t i = 0; i < count; ++i) {
        if (s = AParcel_readChar(p, &buffer[i]); s != STATUS_OK) return s;
    }
    return g.ok();
}

}  // namespace

extern "C" {

binder_status_t AParcel_writeInt32Array(AParcel* p, const int32_t* a, int32_t n) {
    return write_packed(p, a, n);
}
binder_status_t AParcel_writeUint32Array(AParcel* p, const uint32_t* a, int32_t n) {
    return write_packed(p, a, n);
}
binder_status_t AParcel_writeInt64Array(AParcel* p, const int64_t* a, int32_t n) {
    return write_packed(p, a, n);
}
binder_status_t AParcel_writeUint64Array(AParcel* p, const uint64_t* a, int32_t n) {
    return write_packed(p, a, n);
}
binder_status_t AParcel_writeFloatArray(AParcel* p, const float* a, int32_t n) {
    return write_packed(p, a, n);
}
binder_status_t AParcel_writeDoubleArray(AParcel* p, const double* a, int32_t n) {
    return write_packed(p, a, n);
}
binder_status_t AParcel_writeByteArray(AParcel* p, const int8_t* a, int32_t n) {
    return write_packed(p, a, n);
}
binder_status_t AParcel_writeCharArray(AParcel* p, const char16_t* a, int32_t n) {
    PositionGuard g(p);
    binder_status_t s = write_count(p, a, n);
    // Each char16 is widened to an int32, as read_widened_chars expects. A bad count skips the
    // loop because s is already set.
    for (int32_t i = 0; s == STATUS_OK && i < n; ++i) s = AParcel_writeChar(p, a[i]);
    return s == STATUS_OK ? g.ok() : s;
}
binder_status_t AParcel_writeBoolArray(AParcel* p, const void* a, int32_t n,
                                       AParcel_boolArrayGetter getter) {
    PositionGuard g(p);
    binder_status_t s = write_count(p, a, n);
    for (int32_t i = 0; s == STATUS_OK && i < n; ++i) {
        // The getter supplies element i, and each element takes a 4-byte int32.
        s = AParcel_writeBool(p, getter(a, static_cast<size_t>(i)));
    }
    return s == STATUS_OK ? g.ok() : s;
}

binder_status_t AParcel_readInt32Array(const AParcel* p, void* d, AParcel_int32ArrayAllocator a) {
    return read_packed<int32_t>(p, d, a);
}
binder_status_t AParcel_readUint32Array(const AParcel* p, void* d, AParcel_uint32ArrayAllocator a) {
    return read_packed<uint32_t>(p, d, a);
}
binder_status_t AParcel_readInt64Array(const AParcel* p, void* d, AParcel_int64ArrayAllocator a) {
    return read_packed<int64_t>(p, d, a);
}
binder_status_t AParcel_readUint64Array(const AParcel* p, void* d, AParcel_uint64ArrayAllocator a) {
    return read_packed<uint64_t>(p, d, a);
}
binder_status_t AParcel_readFloatArray(const AParcel* p, void* d, AParcel_floatArrayAllocator a) {
    return read_packed<float>(p, d, a);
}
binder_status_t AParcel_readDoubleArray(const AParcel* p, void* d, AParcel_doubleArrayAllocator a) {
    return read_packed<double>(p, d, a);
}
binder_status_t AParcel_readByteArray(const AParcel* p, void* d, AParcel_byteArrayAllocator a) {
    return read_packed<int8_t>(p, d, a);
}
binder_status_t AParcel_readCharArray(const AParcel* p, void* d, AParcel_charArrayAllocator a) {
    return read_widened_chars(p, d, a);
}
binder_status_t AParcel_readBoolArray(const AParcel* p, void* d, AParcel_boolArrayAllocator alloc,
                                      AParcel_boolArraySetter setter) {
    PositionGuard g(p);
    int32_t count = 0;
    binder_status_t s = read_count(p, 4, &count);
    if (s != STATUS_OK) return s;
    // The allocator gets the count as read, -1 included. Refusing -1 gives STATUS_UNEXPECTED_NULL;
    // refusing any other count gives STATUS_NO_MEMORY.
    if (!alloc(d, count)) return count < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
    for (int32_t i = 0; i < count; ++i) {
        bool v = false;
        if (s = AParcel_readBool(p, &v); s != STATUS_OK) return s;
        setter(d, static_cast<size_t>(i), v);
    }
    return g.ok();
}

// A string: int32 byte length (-1 null), the bytes, a NUL, zero padding to 4.
binder_status_t AParcel_writeString(AParcel* p, const char* string, int32_t length) {
    PositionGuard g(p);
    // A null pointer or any negative length writes the null marker -1.
    if (string == nullptr || length < 0) {
        binder_status_t s = AParcel_writeInt32(p, -1);
        return s == STATUS_OK ? g.ok() : s;
    }
    binder_status_t s = AParcel_writeInt32(p, length);
    if (s != STATUS_OK) return s;
    // Bytes plus the NUL; write_bytes zero-fills the padding, which supplies the NUL unless the
    // bytes end on a 4-byte boundary.
    size_t n = static_cast<size_t>(length);
    if (s = write_bytes(p, string, n); s != STATUS_OK) return s;
    // For example, "abc" takes 4 bytes after the length, its padding byte being the NUL. "abcd"
    // needs an extra zero word, 8 bytes in all.
    if (n % 4 == 0) {
        int32_t zero = 0;
        if (s = write_bytes(p, &zero, 4); s != STATUS_OK) return s;
    }
    return g.ok();
}

binder_status_t AParcel_readString(const AParcel* p, void* stringData,
                                   AParcel_stringAllocator allocator) {
    PositionGuard g(p);
    int32_t length = 0;
    binder_status_t s = AParcel_readInt32(p, &length);
    if (s != STATUS_OK) return s;
    char* buffer = nullptr;
    if (length == -1) {
        return allocator(stringData, -1, &buffer) ? g.ok() : STATUS_UNEXPECTED_NULL;
    }
    // Only -1 means null; any other negative length is malformed.
    if (length < -1) return STATUS_BAD_VALUE;
    size_t n = static_cast<size_t>(length);
    // The length is a non-negative int32, so n + 1 cannot wrap in size_t.
    if (pad4(n + 1) > remaining(p)) return STATUS_BAD_VALUE;  // the bytes, the NUL, the padding
    const uint8_t* src = p->data.data() + p->pos;
    // The NUL must sit exactly at n and nowhere earlier, so the string holds exactly length bytes.
    if (src[n] != 0 || std::memchr(src, 0, n) != nullptr) return STATUS_BAD_VALUE;
    // The allocator gets length + 1 so the copy includes the NUL. For example, length 3 copies 4
    // bytes and moves pos by pad4(4) = 4.
    if (!allocator(stringData, length + 1, &buffer) || buffer == nullptr) return STATUS_NO_MEMORY;
    std::memcpy(buffer, src, n + 1);
    p->pos += pad4(n + 1);
    return g.ok();
}

binder_status_t AParcel_writeStringArray(AParcel* p, const void* arrayData, int32_t length,
                                         AParcel_stringArrayElementGetter getter) {
    PositionGuard g(p);
    binder_status_t s = write_count(p, arrayData, length);
    for (int32_t i = 0; s == STATUS_OK && i < length; ++i) {
        int32_t n = -1;
        // The getter sets n. A null str makes this element a null string through
        // AParcel_writeString.
        const char* str = getter(arrayData, static_cast<size_t>(i), &n);
        s = AParcel_writeString(p, str, n);
    }
    return s == STATUS_OK ? g.ok() : s;
}

namespace {
// Carries the array and the element index through AParcel_readString's single void* argument to
// the per-element allocator.
struct ElementTarget {
    void* arrayData;
    size_t index;
    AParcel_stringArrayElementAllocator alloc;
};
}  // namespace

binder_status_t AParcel_readStringArray(const AParcel* p, void* arrayData,
                                        AParcel_stringArrayAllocator allocator,
                                        AParcel_stringArrayElementAllocator elementAllocator) {
    PositionGuard g(p);
    int32_t count = 0;
    binder_status_t s = read_count(p, 4, &count);
    if (s != STATUS_OK) return s;
    // The allocator gets the raw count, -1 included, and its refusal is mapped as in
    // AParcel_readBoolArray.
    if (!allocator(arrayData, count)) return count < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
    for (int32_t i = 0; i < count; ++i) {
        ElementTarget t{arrayData, static_cast<size_t>(i), elementAllocator};
        // A captureless lambda converts to the plain function pointer AParcel_readString takes;
        // that is why its state comes in through t.
        auto forward = [](void* data, int32_t len, char** buffer) -> bool {
            auto* target = static_cast<ElementTarget*>(data);
            return target->alloc(target->arrayData, target->index, len, buffer);
        };
        if (s = AParcel_readString(p, &t, forward); s != STATUS_OK) return s;
    }
    return g.ok();
}

// Parcelable arrays: the count, then each element through the callback. Every element coded
// by this runtime takes at least 4 bytes (a marker or a reference kind), which bounds the count.
binder_status_t AParcel_writeParcelableArray(AParcel* p, const void* arrayData, int32_t length,
                                             AParcel_writeParcelableElement elementWriter) {
    PositionGuard g(p);
    binder_status_t s = write_count(p, arrayData, length);
    for (int32_t i = 0; s == STATUS_OK && i < length; ++i) {
        // Elements are written straight into p. If one fails, the guard moves pos back to before
        // the count.
        s = elementWriter(p, arrayData, static_cast<size_t>(i));
    }
    return s == STATUS_OK ? g.ok() : s;
}

binder_status_t AParcel_readParcelableArray(const AParcel* p, void* arrayData,
                                            AParcel_parcelableArrayAllocator allocator,
                                            AParcel_readParcelableElement elementReader) {
    PositionGuard g(p);
    int32_t count = 0;
    // min_wire 4 relies on each element taking at least 4 bytes, so a count larger than remaining
    // / 4 is refused before the allocator runs.
    binder_status_t s = read_count(p, 4, &count);
    if (s != STATUS_OK) return s;
    if (!allocator(arrayData, count)) return count < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
    for (int32_t i = 0; i < count; ++i) {
        if (s = elementReader(p, arrayData, static_cast<size_t>(i)); s != STATUS_OK) return s;
    }
    return g.ok();
}

}  // extern "C"
