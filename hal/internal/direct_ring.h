// DirectRing: the shared memory of one direct report channel, mapped read-write, and the ring of
// DirectRecords the pump writes into it.
//
// open() checks an untrusted SharedMemInfo and answers with the platform's statuses, never
// crashing and never allocating by the input: GRALLOC -> EX_UNSUPPORTED_OPERATION; another type,
// a format other than SENSORS_EVENT, a size under one record or over kMaxBytes, a handle without
// exactly one descriptor, a descriptor that is not a file sealed against shrinking (F_SEAL_SHRINK:
// a mapping of it can never fault) or a file smaller than the size -> EX_ILLEGAL_ARGUMENT; a
// failing mmap -> STATUS_NO_MEMORY. The caller's descriptor is not kept: the mapping holds the
// memory.
//
// Move-only; the destructor unmaps. write() is the pump's (its owner serialises writers).
#pragma once

#include <android/binder_auto_utils.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "android/hardware/sensors/ISensors.h"
#include "transport/direct_record.h"

namespace qelvo {

class DirectRing {
  public:
    using SharedMemInfo = ::aidl::android::hardware::sensors::ISensors::SharedMemInfo;

    static constexpr size_t kMaxBytes = size_t{64} << 20;

    // The ring on `mem`, or the status refusing it (in `*status`, ok on success).
    static std::optional<DirectRing> open(const SharedMemInfo& mem, ::ndk::ScopedAStatus* status);

    DirectRing(DirectRing&& other) noexcept;
    DirectRing& operator=(DirectRing&& other) noexcept;
    DirectRing(const DirectRing&) = delete;
    DirectRing& operator=(const DirectRing&) = delete;
    ~DirectRing();

    // Records that fit: size / 104.
    size_t capacity() const { return capacity_; }
    // Records written so far.
    uint32_t written() const { return count_; }

    // Writes `body` (its counter ignored) into the next slot: the body first, then the counter
    // (the count including this record) with release ordering. Wraps at the end of the memory.
    void write(const DirectRecord& body);

  private:
    DirectRing(void* base, size_t bytes) : base_(base), bytes_(bytes), capacity_(bytes / kDirectRecordSize) {}
    void reset();

    void* base_ = nullptr;
    size_t bytes_ = 0;
    size_t capacity_ = 0;
    uint32_t count_ = 0;
};

}  // namespace qelvo
