// Parcel core: positions, scalars, binder and descriptor references, status headers.
#include <fcntl.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include <android/binder_parcel.h>

#include "parcel_impl.h"
#include "parcel_io.h"

// Scalars are copied in native byte order, so the little-endian wire layout holds only on a
// little-endian host.
static_assert(std::endian::native == std::endian::little, "the parcel layout is little-endian");

namespace qelvo::binder {

binder_status_t write_bytes(AParcel* p, const void* bytes, size_t n) {
    size_t padded = pad4(n);
    // The limit check is written as padded > max - pos, so it cannot overflow. For example, n = 5
    // pads to 8, and three zero bytes follow the data.
    if (p->pos > kMaxParcelBytes || padded > kMaxParcelBytes - p->pos) return STATUS_NO_MEMORY;
    // Writing happens at pos, not at the end. data grows only when pos + padded passes its size,
    // so writing after a setDataPosition overwrites in place.
    if (p->pos + padded > p->data.size()) p->data.resize(p->pos + padded, 0);
    if (n > 0) std::memcpy(p->data.data() + p->pos, bytes, n);
    std::memset(p->data.data() + p->pos + n, 0, padded - n);
    p->pos += padded;
    return STATUS_OK;
}

binder_status_t read_bytes(const AParcel* p, void* bytes, size_t n) {
    size_t padded = pad4(n);
    // The full padded length must remain. For example, a 2-byte value needs 4 bytes left and then
    // moves pos by 4; on failure pos is unchanged.
    if (padded > remaining(p)) return STATUS_NOT_ENOUGH_DATA;
    if (n > 0) std::memcpy(bytes, p->data.data() + p->pos, n);
    p->pos += padded;
    return STATUS_OK;
}

}  // namespace qelvo::binder

using namespace qelvo::binder;

namespace {

template <typename T>
binder_status_t write_value(AParcel* p, T v) {
    // Every scalar is written in its native size, padded to 4, so an int64 takes 8 bytes and an
    // int32 takes 4.
    return write_bytes(p, &v, sizeof v);
}
template <typename T>
binder_status_t read_value(const AParcel* p, T* v) {
    return read_bytes(p, v, sizeof *v);
}

// Reads a reference's kind and table index; on failure the position is unchanged.
binder_status_t read_ref(const AParcel* p, size_t table_size, int32_t* kind, size_t* index) {
    size_t start = p->pos;
    int32_t k = 0;
    if (binder_status_t s = read_value(p, &k); s != STATUS_OK) return s;
    *kind = k;
    // kRefNull carries no index. Any kind other than kRefNull or kRefPresent gives
    // STATUS_BAD_VALUE.
    if (k == kRefNull) return STATUS_OK;
    int32_t i = -1;
    binder_status_t s = k == kRefPresent ? read_value(p, &i) : STATUS_BAD_VALUE;
    // The index must fall inside the parcel's table. For example, with 2 binders, indices 0 and 1
    // pass and 2 fails.
    if (s == STATUS_OK && (i < 0 || static_cast<size_t>(i) >= table_size)) s = STATUS_BAD_VALUE;
    if (s != STATUS_OK) {
        p->pos = start;
        return s;
    }
    *index = static_cast<size_t>(i);
    return STATUS_OK;
}

// A reference is written as two int32s, the kind then the table index, and pos is restored if
// either write fails.
binder_status_t write_ref(AParcel* p, size_t index) {
    size_t start = p->pos;
    binder_status_t s = write_value<int32_t>(p, kRefPresent);
    if (s == STATUS_OK) s = write_value(p, static_cast<int32_t>(index));
    if (s != STATUS_OK) p->pos = start;
    return s;
}

// A few deleted parcels per thread, emptied but keeping their buffers, for the next creates: a
// call's request and reply parcels cost no allocation once the thread has made a call. A parcel
// whose buffer grew past kCachedParcelBytes is freed instead, so the cache holds little memory.
constexpr size_t kCachedParcels = 4;
constexpr size_t kCachedParcelBytes = 4096;

// Set when this thread's cache is destroyed: a parcel deleted later in the thread's exit is
// freed (trivially destructible, so it can still be read then).
thread_local bool t_parcel_cache_gone = false;

// Works as a stack: AParcel_create pops the last parcel stored and AParcel_delete pushes onto it.
struct ParcelCache {
    AParcel* parcels[kCachedParcels] = {};
    size_t count = 0;
    ~ParcelCache() {
        t_parcel_cache_gone = true;
        for (size_t i = 0; i < count; ++i) delete parcels[i];
    }
};

ParcelCache* parcel_cache() {
    // Once the cache's destructor has run, this returns null rather than touching the destroyed
    // thread_local.
    if (t_parcel_cache_gone) return nullptr;
    thread_local ParcelCache cache;
    return &cache;
}

}  // namespace

extern "C" {

AParcel* AParcel_create() {
    if (ParcelCache* c = parcel_cache(); c != nullptr && c->count != 0) {
        // A cached parcel was reset when it was stored, so it starts empty but keeps its data
        // capacity.
        return c->parcels[--c->count];
    }
    return new AParcel;
}

void AParcel_delete(AParcel* parcel) {
    if (parcel == nullptr) return;
    ParcelCache* c = parcel_cache();
    // Capacity decides, not size: a parcel whose buffer ever grew past 4096 bytes is freed even
    // when it is now empty.
    if (c == nullptr || parcel->data.capacity() > kCachedParcelBytes) {
        delete parcel;
        return;
    }
    // What a fresh parcel holds: no bytes, descriptors or binders (closed and released here,
    // as deleting would), position 0. Releasing a binder may delete parcels itself, so the
    // room is looked at afterwards.
    AParcel_reset(parcel);
    // At most kCachedParcels (4) are kept; a fifth parcel is freed.
    if (c->count == kCachedParcels) {
        delete parcel;
        return;
    }
    c->parcels[c->count++] = parcel;
}

binder_status_t AParcel_reset(AParcel* parcel) {
    // clear keeps the vectors' capacity. Clearing fds closes the descriptors and clearing binders
    // drops their strong references.
    parcel->data.clear();
    parcel->fds.clear();
    parcel->binders.clear();
    parcel->pos = 0;
    // Cleared so that a reused parcel duplicates descriptors on read again instead of handing them
    // over.
    parcel->hand_over_fds = false;
    return STATUS_OK;
}

binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
    // Any non-negative position is accepted, even one past the data; a later write then grows data
    // with zeros up to it.
    if (position < 0) return STATUS_BAD_VALUE;
    parcel->pos = static_cast<size_t>(position);
    return STATUS_OK;
}
int32_t AParcel_getDataPosition(const AParcel* parcel) { return static_cast<int32_t>(parcel->pos); }
int32_t AParcel_getDataSize(const AParcel* parcel) {
    return static_cast<int32_t>(parcel->data.size());
}

binder_status_t AParcel_appendFrom(const AParcel* from, AParcel* to, int32_t start, int32_t size) {
    // Bytes only: references are table indices and cannot be moved between parcels safely.
    if (!from->fds.empty() || !from->binders.empty()) return STATUS_INVALID_OPERATION;
    if (start < 0 || size < 0 || static_cast<size_t>(start) > from->data.size() ||
        static_cast<size_t>(size) > from->data.size() - static_cast<size_t>(start)) {
        return STATUS_BAD_VALUE;
    }
    size_t n = static_cast<size_t>(size);
    // The bytes are copied at to's position with no padding, unlike write_bytes. For example, 6
    // bytes advance to->pos by 6.
    if (to->pos > kMaxParcelBytes || n > kMaxParcelBytes - to->pos) return STATUS_NO_MEMORY;
    if (to->pos + n > to->data.size()) to->data.resize(to->pos + n, 0);
    std::memcpy(to->data.data() + to->pos, from->data.data() + start, n);
    to->pos += n;
    return STATUS_OK;
}

binder_status_t AParcel_writeInt32(AParcel* p, int32_t v) { return write_value(p, v); }
binder_status_t AParcel_writeUint32(AParcel* p, uint32_t v) { return write_value(p, v); }
binder_status_t AParcel_writeInt64(AParcel* p, int64_t v) { return write_value(p, v); }
binder_status_t AParcel_writeUint64(AParcel* p, uint64_t v) { return write_value(p, v); }
binder_status_t AParcel_writeFloat(AParcel* p, float v) { return write_value(p, v); }
binder_status_t AParcel_writeDouble(AParcel* p, double v) { return write_value(p, v); }
// Bool, char16 and byte each take a full int32, 4 bytes, on the wire.
binder_status_t AParcel_writeBool(AParcel* p, bool v) { return write_value<int32_t>(p, v ? 1 : 0); }
binder_status_t AParcel_writeChar(AParcel* p, char16_t v) { return write_value<int32_t>(p, v); }
binder_status_t AParcel_writeByte(AParcel* p, int8_t v) { return write_value<int32_t>(p, v); }

binder_status_t AParcel_readInt32(const AParcel* p, int32_t* v) { return read_value(p, v); }
binder_status_t AParcel_readUint32(const AParcel* p, uint32_t* v) { return read_value(p, v); }
binder_status_t AParcel_readInt64(const AParcel* p, int64_t* v) { return read_value(p, v); }
binder_status_t AParcel_readUint64(const AParcel* p, uint64_t* v) { return read_value(p, v); }
binder_status_t AParcel_readFloat(const AParcel* p, float* v) { return read_value(p, v); }
binder_status_t AParcel_readDouble(const AParcel* p, double* v) { return read_value(p, v); }
binder_status_t AParcel_readBool(const AParcel* p, bool* v) {
    int32_t i = 0;
    binder_status_t s = read_value(p, &i);
    // Any nonzero int32 reads as true.
    if (s == STATUS_OK) *v = i != 0;
    return s;
}
binder_status_t AParcel_readChar(const AParcel* p, char16_t* v) {
    int32_t i = 0;
    binder_status_t s = read_value(p, &i);
    if (s == STATUS_OK) *v = static_cast<char16_t>(i);
    return s;
}
binder_status_t AParcel_readByte(const AParcel* p, int8_t* v) {
    int32_t i = 0;
    binder_status_t s = read_value(p, &i);
    if (s == STATUS_OK) *v = static_cast<int8_t>(i);
    return s;
}

binder_status_t AParcel_writeStrongBinder(AParcel* p, AIBinder* binder) {
    // A null binder writes only kRefNull and adds no table entry.
    if (binder == nullptr) return write_value<int32_t>(p, kRefNull);
    if (p->binders.size() >= kMaxParcelBinders) return STATUS_NO_MEMORY;
    // The table holds its own strong reference: incStrong first, then emplace_back adopts that
    // count. A failed write pops the entry and so releases it.
    AIBinder_incStrong(binder);
    p->binders.emplace_back(binder);
    binder_status_t s = write_ref(p, p->binders.size() - 1);
    if (s != STATUS_OK) p->binders.pop_back();
    return s;
}

binder_status_t AParcel_readStrongBinder(const AParcel* p, AIBinder** binder) {
    int32_t kind = 0;
    size_t index = 0;
    binder_status_t s = read_ref(p, p->binders.size(), &kind, &index);
    if (s != STATUS_OK) return s;
    *binder = nullptr;
    if (kind == kRefPresent) {
        *binder = p->binders[index].get();
        if (*binder != nullptr) AIBinder_incStrong(*binder);
    }
    return STATUS_OK;
}

binder_status_t AParcel_writeParcelFileDescriptor(AParcel* p, int fd) {
    if (fd < 0) return write_value<int32_t>(p, kRefNull);
    if (p->fds.size() >= kMaxParcelFds) return STATUS_FDS_NOT_ALLOWED;
    // The parcel stores a close-on-exec duplicate, so the caller keeps its own fd. EBADF maps to
    // STATUS_BAD_VALUE; other errors come back as -errno.
    ndk::ScopedFileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0) return errno == EBADF ? STATUS_BAD_VALUE : -errno;
    p->fds.push_back(std::move(copy));
    binder_status_t s = write_ref(p, p->fds.size() - 1);
    if (s != STATUS_OK) p->fds.pop_back();
    return s;
}

binder_status_t AParcel_readParcelFileDescriptor(const AParcel* p, int* fd) {
    int32_t kind = 0;
    size_t index = 0;
    size_t start = p->pos;
    binder_status_t s = read_ref(p, p->fds.size(), &kind, &index);
    if (s != STATUS_OK) return s;
    if (kind == kRefNull) {
        *fd = -1;
        return STATUS_OK;
    }
    // In a parcel built from a received message, the descriptor moves out to the first reader.
    // Otherwise every read gets a fresh duplicate and the parcel keeps its copy.
    if (p->hand_over_fds) {
        int own = p->fds[index].release();
        if (own < 0) {  // already handed to an earlier read
            p->pos = start;
            return STATUS_BAD_VALUE;
        }
        *fd = own;
        return STATUS_OK;
    }
    int copy = ::fcntl(p->fds[index].get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        p->pos = start;
        return -errno;
    }
    *fd = copy;
    return STATUS_OK;
}

// Header: int32 exception; unless EX_NONE, the message as a string and, for
// EX_SERVICE_SPECIFIC, the int32 error.
binder_status_t AParcel_writeStatusHeader(AParcel* p, const AStatus* status) {
    binder_exception_t e = AStatus_getExceptionCode(status);
    // For EX_TRANSACTION_FAILED nothing is written; the status's transport error is returned
    // instead.
    if (e == EX_TRANSACTION_FAILED) return AStatus_getStatus(status);
    binder_status_t s = AParcel_writeInt32(p, e);
    if (s != STATUS_OK || e == EX_NONE) return s;
    const char* message = AStatus_getMessage(status);
    s = AParcel_writeString(p, message, static_cast<int32_t>(std::strlen(message)));
    if (s == STATUS_OK && e == EX_SERVICE_SPECIFIC) {
        s = AParcel_writeInt32(p, AStatus_getServiceSpecificError(status));
    }
    return s;
}

binder_status_t AParcel_readStatusHeader(const AParcel* p, AStatus** status) {
    size_t start = p->pos;
    int32_t e = 0;
    binder_status_t s = AParcel_readInt32(p, &e);
    if (s != STATUS_OK) return s;
    if (e == EX_NONE) {
        *status = AStatus_newOk();
        return STATUS_OK;
    }
    std::string message;
    // Receives length + 1 from AParcel_readString and sizes the string to the text alone; the NUL
    // lands in std::string's terminator slot. A null message (-1) makes it return false, so the
    // read fails with STATUS_UNEXPECTED_NULL.
    auto alloc = [](void* data, int32_t length, char** buffer) -> bool {
        auto* str = static_cast<std::string*>(data);
        str->resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
        *buffer = length > 0 ? str->data() : nullptr;
        return length >= 0;
    };
    s = AParcel_readString(p, &message, alloc);
    int32_t code = 0;
    if (s == STATUS_OK && e == EX_SERVICE_SPECIFIC) s = AParcel_readInt32(p, &code);
    // Any failure after the exception code puts pos back before that code.
    if (s != STATUS_OK) {
        p->pos = start;
        return s;
    }
    *status = e == EX_SERVICE_SPECIFIC
                  ? AStatus_fromServiceSpecificErrorWithMessage(code, message.c_str())
                  : AStatus_fromExceptionCodeWithMessage(e, message.c_str());
    return STATUS_OK;
}

}  // extern "C"
