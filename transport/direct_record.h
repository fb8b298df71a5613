// One record of a direct report channel, as the platform's direct report format lays it out (the
// NDK's published sensor event): 104 bytes, written by the service into shared memory and read
// by any process mapping it (the framework's side: qelvo-sensorctl direct). Our own declaration
// of that layout; header only.
//
// Publication: the writer fills every field but `atomic_counter`, then stores the counter with
// release ordering; a reader loads the counter with acquire ordering, copies the record, and
// loads the counter again: an unchanged counter equal to the count it expects means the copy is
// complete (not torn by the writer lapping it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qelvo {

struct DirectRecord {
    int32_t size;             // sizeof(DirectRecord): 104
    int32_t report_token;     // the token configDirectReport returned for this sensor
    int32_t sensor_type;      // the sensor's SensorType
    uint32_t atomic_counter;  // records of the channel written so far, this one included (from 1)
    int64_t timestamp;        // boot-time ns of the sample
    float data[16];           // the values as the event payload carries them; the rest 0
    uint32_t flags;
    int32_t reserved[3];
};

inline constexpr size_t kDirectRecordSize = 104;

static_assert(sizeof(DirectRecord) == kDirectRecordSize);
static_assert(offsetof(DirectRecord, size) == 0);
static_assert(offsetof(DirectRecord, report_token) == 4);
static_assert(offsetof(DirectRecord, sensor_type) == 8);
static_assert(offsetof(DirectRecord, atomic_counter) == 12);
static_assert(offsetof(DirectRecord, timestamp) == 16);
static_assert(offsetof(DirectRecord, data) == 24);
static_assert(offsetof(DirectRecord, flags) == 88);
static_assert(offsetof(DirectRecord, reserved) == 92);
static_assert(std::is_trivially_copyable_v<DirectRecord>);
// The counter is read and written in place as an atomic: same size, lock-free across processes.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// The counter of the record at `record` (inside shared memory) as an atomic.
inline std::atomic<uint32_t>* direct_counter(void* record) {
    return reinterpret_cast<std::atomic<uint32_t>*>(static_cast<char*>(record) +
                                                     offsetof(DirectRecord, atomic_counter));
}
inline const std::atomic<uint32_t>* direct_counter(const void* record) {
    return reinterpret_cast<const std::atomic<uint32_t>*>(static_cast<const char*>(record) +
                                                           offsetof(DirectRecord, atomic_counter));
}

}  // namespace qelvo
