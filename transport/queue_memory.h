// The shared memory of one fast message queue, attached from a descriptor.
//
// Attach maps the read counter, the write counter, the data ring and, when the descriptor has
// a fourth grantor, the event-flag word with an EventFlag on it. It refuses (leaving nothing
// mapped and the queue not valid):
//  - a negative quantum or flags, or a grantor with a negative offset, extent or fdIndex;
//  - fewer than 3 grantors, a data extent of 0, no native handle, a quantum other than the
//    element size, and a data extent that is not a whole number of elements (records would
//    overlap);
//  - two of the mapped regions (grantors 0 to 3) that overlap in one file, through the same
//    fdIndex or two descriptors of the same file: a record written into the ring would land
//    on a counter or the flag word;
//  - a grantor that fails its mapping checks: fdIndex out of range, offset not a multiple of
//    8, any counter region under 8 bytes or flag region under 4, extent over the bound, a
//    region that reaches past the end of its file (its first write would raise SIGBUS), a
//    file that is not sealed against shrinking and cannot be, or a failing mmap.
// A memfd that allows sealing gets F_SEAL_SHRINK before its size is checked, so the peer cannot
// shrink it under the mapping later (the next write would fault: see docs/reliability.md).
// With `resetPointers`, both counters read 0 once their two regions are mapped.
//
// Owned by one queue; not copyable. Destruction unmaps every region, deletes the flag and
// closes the duplicated descriptors; it must not run while a write is in progress.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "transport/event_flag.h"
#include "transport/mq_descriptor_shim.h"
#include "transport/queue_layout.h"

namespace android::details {

class QueueMemory {
  public:
    static constexpr size_t kReadCounter = qelvo::fmq::kReadCounterGrantor;
    static constexpr size_t kWriteCounter = qelvo::fmq::kWriteCounterGrantor;
    static constexpr size_t kDataRegion = qelvo::fmq::kDataGrantor;
    static constexpr size_t kFlagWord = qelvo::fmq::kFlagGrantor;

    // Attaches to `desc` for elements of `quantum` bytes; `desc` may be destroyed afterwards.
    template <typename T, typename Flavor>
    QueueMemory(const ::aidl::android::hardware::common::fmq::MQDescriptor<T, Flavor>& desc,
                size_t quantum, bool resetPointers)
        : desc_(desc) {
        attach(quantum, resetPointers);
    }
    ~QueueMemory();

    QueueMemory(const QueueMemory&) = delete;
    QueueMemory& operator=(const QueueMemory&) = delete;

    bool valid() const { return data_ != nullptr && read_ != nullptr && write_ != nullptr; }

    std::atomic<uint64_t>* readCounter() const { return read_; }
    std::atomic<uint64_t>* writeCounter() const { return write_; }
    uint8_t* data() const { return data_; }
    uint64_t dataExtent() const { return dataExtent_; }  // 0 unless the data region is mapped
    std::atomic<uint32_t>* flagWord() const { return flag_word_; }
    hardware::EventFlag* eventFlag() const { return flag_; }

  private:
    void attach(size_t quantum, bool resetPointers);
    // The address of grantor i's region, or null when a check or mmap fails.
    void* mapGrantorDescr(size_t i) const;
    void unmapGrantorDescr(void* address, size_t i) const;
    void unmapAll();
    // True when two of the regions that would be mapped share bytes of one file.
    bool regionsOverlap() const;

    AidlMQDescriptorShim desc_;  // destroyed last: closes the duplicates after the unmaps
    size_t page_size_ = 0;  // set by attach
    std::atomic<uint64_t>* read_ = nullptr;
    std::atomic<uint64_t>* write_ = nullptr;
    uint8_t* data_ = nullptr;
    uint64_t dataExtent_ = 0;
    std::atomic<uint32_t>* flag_word_ = nullptr;
    hardware::EventFlag* flag_ = nullptr;

    static_assert(sizeof(std::atomic<uint64_t>) == 8 && std::atomic<uint64_t>::is_always_lock_free);
};

}  // namespace android::details
