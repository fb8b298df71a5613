// The writer side of a fast message queue in shared memory, attached from an MQDescriptor.
//
// Shared-memory format (the reader in another process relies on it): grantor 0 holds the
// uint64 read counter, grantor 1 the uint64 write counter, grantor 2 a ring of sizeof(T)-byte
// slots, grantor 3 (optional) the uint32 event-flag word. Counters count bytes since the last
// reset; the byte at counter value c lies at c mod extent. 0 <= write - read <= extent.
//
// Threads: one writer at a time and no lock of its own. A reservation, its fill, its commit
// and the wake that follows must not overlap another write, and the queue must not be
// destroyed while a write is in progress: the owner serialises its writers. The reader is the
// other process; it may change the counters at any time, and nothing it writes can make a
// write leave the ring.
//
// Calling order per write: isValid(); then write(), or beginWrite() + fill in place +
// commitWrite(); then, if it succeeded and getEventFlag() is not null, getEventFlag()->wake(1).
// Writes allocate nothing and take no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "transport/event_flag.h"
#include "transport/queue_memory.h"

namespace android {

template <typename T, typename Flavor>
class AidlMessageQueue final {
    static_assert(std::is_trivially_copyable_v<T>, "slots are copied as raw bytes");
    static_assert(
        std::is_same_v<Flavor, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>,
        "only the synchronized read-write writer is implemented");

  public:
    using Descriptor = ::aidl::android::hardware::common::fmq::MQDescriptor<T, Flavor>;
    static constexpr size_t kQuantum = sizeof(T);

    // A run of reserved slots; an empty region has a null address and length 0.
    class MemRegion {
      public:
        MemRegion() = default;
        MemRegion(T* address, size_t length) : address_(address), length_(length) {}
        T* getAddress() const { return address_; }
        size_t getLength() const { return length_; }  // in slots
        size_t getLengthInBytes() const { return length_ * kQuantum; }

      private:
        T* address_ = nullptr;
        size_t length_ = 0;
    };

    // A reservation: `first` from the write position, `second` from the start of the ring
    // when the reservation wraps.
    class MemTransaction {
      public:
        const MemRegion& getFirstRegion() const { return first_; }
        const MemRegion& getSecondRegion() const { return second_; }
        // Reserved slot `idx` counted across both regions, or null past their end.
        T* getSlot(size_t idx) const {
            if (idx < first_.getLength()) return first_.getAddress() + idx;
            idx -= first_.getLength();
            return idx < second_.getLength() ? second_.getAddress() + idx : nullptr;
        }

      private:
        friend class AidlMessageQueue;
        MemRegion first_;
        MemRegion second_;
    };

    // Attaches to `desc` (see QueueMemory for every refusal). `desc` may be destroyed
    // afterwards: the queue keeps duplicates of its descriptors. With `resetPointers` both
    // counters are zeroed. A queue is valid or not for its whole life.
    explicit AidlMessageQueue(const Descriptor& desc, bool resetPointers = true)
        : mem_(desc, kQuantum, resetPointers) {}

    AidlMessageQueue(const AidlMessageQueue&) = delete;
    AidlMessageQueue& operator=(const AidlMessageQueue&) = delete;

    // Data region, read counter and write counter all mapped.
    bool isValid() const { return mem_.valid(); }

    // Unread bytes: write - read, or 0 when the write counter is below the read counter.
    uint64_t availableToReadBytes() const {
        const uint64_t w = mem_.writeCounter()->load(std::memory_order_relaxed);
        // Acquire: the reader has finished copying every slot below its released counter,
        // so those slots may be overwritten.
        const uint64_t r = mem_.readCounter()->load(std::memory_order_acquire);
        return w >= r ? w - r : 0;
    }

    // Free bytes: extent - unread, or 0 when more than the extent counts as unread.
    uint64_t availableToWriteBytes() const {
        const uint64_t size = mem_.dataExtent();
        const uint64_t unread = availableToReadBytes();
        return size >= unread ? size - unread : 0;
    }

    size_t availableToWrite() const {
        return isValid() ? static_cast<size_t>(availableToWriteBytes() / kQuantum) : 0;
    }

    // Reserves n slots. False, with both regions empty, when fewer than n slots are free or n
    // exceeds the capacity; false with `tx` untouched when the write counter is not a whole
    // number of slots (every write is refused until the next attach).
    bool beginWrite(size_t n, MemTransaction* tx) const {
        if (!isValid() || tx == nullptr || availableToWriteBytes() / kQuantum < n ||
            mem_.dataExtent() / kQuantum < n) {
            if (tx != nullptr) *tx = MemTransaction{};
            return false;
        }
        const uint64_t w = mem_.writeCounter()->load(std::memory_order_relaxed);
        if (w % kQuantum != 0) return false;
        const uint64_t extent = mem_.dataExtent();
        const uint64_t off = ringOffset(w, extent);
        const size_t contiguous = static_cast<size_t>((extent - off) / kQuantum);
        T* at = reinterpret_cast<T*>(mem_.data() + off);
        if (n > contiguous) {
            tx->first_ = MemRegion(at, contiguous);
            tx->second_ = MemRegion(reinterpret_cast<T*>(mem_.data()), n - contiguous);
        } else {
            tx->first_ = MemRegion(at, n);
            tx->second_ = MemRegion();
        }
        return true;
    }

    // Publishes n reserved slots: their bytes must all be stored before this call.
    void commitWrite(size_t n) {
        if (!isValid()) return;
        const uint64_t w = mem_.writeCounter()->load(std::memory_order_relaxed);
        const uint64_t next = w + n * kQuantum;
        // Release: pairs with the reader's acquire load of the write counter, so a reader
        // that sees the new counter also sees every slot byte stored before it.
        mem_.writeCounter()->store(next, std::memory_order_release);
        if (w == offsetFor_ && next >= w) {  // a wrapped counter recomputes instead
            offsetFor_ = next;
            offset_ += n * kQuantum;
            while (offset_ >= mem_.dataExtent()) offset_ -= mem_.dataExtent();
        }
    }

    // Copies n records into the ring as whole slots, in order, and commits them. False, with
    // nothing written and the counter unchanged, when they do not all fit or data is null.
    // The same checks and result as beginWrite + commitWrite, with the read counter loaded
    // only when the ring looks full against the last value seen (readSeen_).
    bool write(const T* data, size_t n) {
        if (!isValid() || data == nullptr) return false;
        const uint64_t extent = mem_.dataExtent();
        const uint64_t bytes = static_cast<uint64_t>(n) * kQuantum;
        if (n > extent / kQuantum) return false;
        const uint64_t w = mem_.writeCounter()->load(std::memory_order_relaxed);
        // The read counter only grows while the reader reads, so a value seen earlier leaves
        // no more room than the current one: the ring "looks full" when it is, or when the
        // reader freed room since. Only then is the shared counter loaded again.
        if (w < readSeen_ || w - readSeen_ > extent - bytes) {
            // Acquire: the reader has finished copying every slot below this value, so those
            // slots may be overwritten (also by the later writes that use this cached value).
            readSeen_ = mem_.readCounter()->load(std::memory_order_acquire);
            // w below the read counter counts as nothing unread, as availableToReadBytes says.
            if (w >= readSeen_ && w - readSeen_ > extent - bytes) return false;
        }
        if (w % kQuantum != 0) return false;
        const uint64_t off = ringOffset(w, extent);
        const uint64_t contiguous = extent - off;
        uint8_t* const ring = mem_.data();
        // Both parts are whole slots: the offset and the extent are multiples of kQuantum.
        const size_t head = bytes <= contiguous ? n : static_cast<size_t>(contiguous / kQuantum);
        copySlots(ring + off, data, head);
        copySlots(ring, data + head, n - head);
        const uint64_t next = w + bytes;
        // Release: pairs with the reader's acquire load of the write counter, so a reader
        // that sees the new counter also sees every slot byte stored before it.
        mem_.writeCounter()->store(next, std::memory_order_release);
        if (next >= w) {  // a wrapped counter recomputes instead
            offsetFor_ = next;
            offset_ = off + bytes;
            if (offset_ >= extent) offset_ -= extent;
        }
        return true;
    }

    // The flag over the event-flag word, or null when the descriptor had none. Owned by the
    // queue: valid for the queue's life.
    hardware::EventFlag* getEventFlag() const { return mem_.eventFlag(); }
    std::atomic<uint32_t>* getEventFlagWord() const { return mem_.flagWord(); }

    size_t getQuantumSize() const { return kQuantum; }
    size_t getQuantumCount() const { return static_cast<size_t>(mem_.dataExtent() / kQuantum); }

  private:
    // Slot by slot: a copy of fixed size, which the compiler makes plain vector moves, where one
    // copy of a whole batch starts a string instruction or calls memcpy (slower at this size).
    static void copySlots(uint8_t* to, const T* from, size_t count) {
        for (size_t i = 0; i < count; ++i) std::memcpy(to + i * kQuantum, from + i, kQuantum);
    }

    // w mod extent. The counter only moves by this writer's commits, so the offset of the
    // last commit is kept and reused while the counter still holds that value: the 64-bit
    // division runs only when something else (the reader, a reset) changed the counter.
    uint64_t ringOffset(uint64_t w, uint64_t extent) const {
        if (w != offsetFor_) {
            offsetFor_ = w;
            offset_ = w % extent;
        }
        return offset_;
    }

    details::QueueMemory mem_;
    // offset_ == offsetFor_ % extent, always. Touched by the writer's calls only.
    mutable uint64_t offsetFor_ = 0;
    mutable uint64_t offset_ = 0;
    // The read counter as write() last loaded it; only ever a hint of how much room there is.
    uint64_t readSeen_ = 0;
};

}  // namespace android
