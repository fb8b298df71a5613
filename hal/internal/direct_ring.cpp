#include "hal/internal/direct_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

namespace qelvo {

using ::ndk::ScopedAStatus;
using SharedMemType = DirectRing::SharedMemInfo::SharedMemType;
using SharedMemFormat = DirectRing::SharedMemInfo::SharedMemFormat;

namespace {

ScopedAStatus illegal_argument() { return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT); }

// The seals of `fd`, or -1 when it has none to ask about (not a memfd, a bad descriptor).
int seals_of(int fd) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    return seals < 0 ? -1 : seals;
}

}  // namespace

std::optional<DirectRing> DirectRing::open(const SharedMemInfo& mem, ScopedAStatus* status) {
    *status = ScopedAStatus::ok();
    if (mem.type == SharedMemType::GRALLOC) {
        *status = ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
        return std::nullopt;
    }
    if (mem.type != SharedMemType::ASHMEM || mem.format != SharedMemFormat::SENSORS_EVENT ||
        mem.size < static_cast<int32_t>(kDirectRecordSize) ||
        static_cast<size_t>(mem.size) > kMaxBytes || mem.memoryHandle.fds.size() != 1) {
        *status = illegal_argument();
        return std::nullopt;
    }
    const int fd = mem.memoryHandle.fds[0].get();
    // The seal first: once shrinking is forbidden the size read next can only grow.
    const int seals = fd < 0 ? -1 : seals_of(fd);
    struct stat st {};
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || ::fstat(fd, &st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_size < mem.size) {
        *status = illegal_argument();
        return std::nullopt;
    }
    const size_t bytes = static_cast<size_t>(mem.size);
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        *status = ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
        return std::nullopt;
    }
    return DirectRing(base, bytes);
}

DirectRing::DirectRing(DirectRing&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      count_(std::exchange(other.count_, 0)) {}

DirectRing& DirectRing::operator=(DirectRing&& other) noexcept {
    if (this != &other) {
        reset();
        base_ = std::exchange(other.base_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

DirectRing::~DirectRing() { reset(); }

void DirectRing::reset() {
    if (base_ != nullptr) (void)::munmap(base_, bytes_);
    base_ = nullptr;
}

void DirectRing::write(const DirectRecord& body) {
    const uint32_t count = count_ + 1;
    char* slot = static_cast<char*>(base_) + (static_cast<size_t>(count_) % capacity_) * kDirectRecordSize;
    // Everything but the counter, byte by byte into memory another process reads concurrently;
    // the counter's release store below publishes these bytes.
    std::memcpy(slot, &body, offsetof(DirectRecord, atomic_counter));
    std::memcpy(slot + offsetof(DirectRecord, timestamp), &body.timestamp,
                kDirectRecordSize - offsetof(DirectRecord, timestamp));
    // SYNC POINT: release pairs with the reader's acquire load of this counter; a reader that
    // sees `count` sees the whole body above.
    direct_counter(slot)->store(count, std::memory_order_release);
    count_ = count;
}

}  // namespace qelvo
