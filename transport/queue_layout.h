// The shared memory of a fast message queue as its creator lays it out, in one file: read
// counter (8 bytes) at 0, write counter (8) at 8, data ring (capacity x quantum) at 16, event-flag
// word (4) at the end of the ring rounded up to 8. Grantors 0 to 3 describe those regions in
// that order, all with fdIndex 0. The attaching side (QueueMemory) maps the same four regions by
// these indices and refuses a region larger than max_region().
//
// Pure arithmetic on sizes; no state.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "android/hardware/common/fmq/GrantorDescriptor.h"

namespace qelvo::fmq {

// Grantor indices.
inline constexpr size_t kReadCounterGrantor = 0;
inline constexpr size_t kWriteCounterGrantor = 1;
inline constexpr size_t kDataGrantor = 2;
inline constexpr size_t kFlagGrantor = 3;

inline constexpr uint64_t kCounterSize = 8;  // one std::atomic<uint64_t>
inline constexpr uint64_t kFlagSize = 4;     // one std::atomic<uint32_t>
inline constexpr uint64_t kRegionAlignment = 8;
inline constexpr uint64_t kReadCounterOffset = 0;
inline constexpr uint64_t kWriteCounterOffset = kReadCounterOffset + kCounterSize;
inline constexpr uint64_t kDataOffset = kWriteCounterOffset + kCounterSize;
// The descriptor's flags for a synchronized (one reader, one writer) queue.
inline constexpr int32_t kSynchronizedReadWriteFlags = 1;

// The largest region a mapping accepts: offsets and extents travel as int32 and the mapping
// rounds its start down to a page.
constexpr uint64_t max_region(uint64_t page_size) { return uint64_t{INT32_MAX} - page_size; }

struct QueueLayout {
    uint64_t quantum = 0;
    uint64_t data_size = 0;    // capacity x quantum
    uint64_t flag_offset = 0;  // kDataOffset + data_size rounded up to 8
    uint64_t file_size = 0;    // flag_offset + kFlagSize

    // The four grantors, in order, all on fdIndex 0.
    std::vector<::aidl::android::hardware::common::fmq::GrantorDescriptor> grantors() const {
        using ::aidl::android::hardware::common::fmq::GrantorDescriptor;
        return {
            GrantorDescriptor{0, static_cast<int32_t>(kReadCounterOffset),
                              static_cast<int64_t>(kCounterSize)},
            GrantorDescriptor{0, static_cast<int32_t>(kWriteCounterOffset),
                              static_cast<int64_t>(kCounterSize)},
            GrantorDescriptor{0, static_cast<int32_t>(kDataOffset),
                              static_cast<int64_t>(data_size)},
            GrantorDescriptor{0, static_cast<int32_t>(flag_offset),
                              static_cast<int64_t>(kFlagSize)},
        };
    }
};

// The layout for `capacity` elements of `quantum` bytes, or nullopt when either is 0 or the
// ring would be larger than an attaching writer accepts on a system with `page_size` pages.
constexpr std::optional<QueueLayout> queue_layout(uint64_t capacity, uint64_t quantum,
                                                  uint64_t page_size) {
    if (capacity == 0 || quantum == 0 || capacity > max_region(page_size) / quantum) {
        return std::nullopt;
    }
    QueueLayout l;
    l.quantum = quantum;
    l.data_size = capacity * quantum;
    l.flag_offset = (kDataOffset + l.data_size + kRegionAlignment - 1) & ~(kRegionAlignment - 1);
    if (l.flag_offset > uint64_t{INT32_MAX}) return std::nullopt;
    l.file_size = l.flag_offset + kFlagSize;
    return l;
}

}  // namespace qelvo::fmq
