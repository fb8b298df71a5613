// The reading side of a fast message queue that the peer created and writes: attached from its
// MQDescriptor, as the service attaches the framework's wake-lock queue.
//
// The writer is another process and is not trusted: read() checks the counters before it copies
// anything and never reads outside the ring. One thread reads at a time; the flag may be woken
// from any thread. The queue must outlive every call on it; destruction unmaps the memory.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "transport/event_flag.h"
#include "transport/queue_memory.h"

namespace qelvo {

template <typename T>
class QueueReader final {
    static_assert(std::is_trivially_copyable_v<T>, "slots are copied as raw bytes");

  public:
    using Descriptor = ::aidl::android::hardware::common::fmq::MQDescriptor<
        T, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;
    static constexpr uint64_t kQuantum = sizeof(T);

    // Attaches to `desc` (QueueMemory lists every refusal; a refused queue is not valid).
    // `resetPointers` zeroes both counters, as the receiving side of a fresh queue does.
    explicit QueueReader(const Descriptor& desc, bool resetPointers = true)
        : mem_(desc, kQuantum, resetPointers) {}
    QueueReader(const QueueReader&) = delete;
    QueueReader& operator=(const QueueReader&) = delete;

    bool isValid() const { return mem_.valid(); }

    // Copies up to out.size() unread elements, oldest first, and releases their slots to the
    // writer. The count read, or nullopt (nothing read, counters untouched) when the queue is
    // not valid or its counters are inconsistent: write below read, more than the ring unread,
    // or a counter off a slot boundary.
    std::optional<size_t> read(std::span<T> out) {
        if (!isValid()) return std::nullopt;
        const uint64_t extent = mem_.dataExtent();
        // Acquire: pairs with the writer's release store of its counter, so every slot byte
        // below it is visible before it is copied.
        const uint64_t w = mem_.writeCounter()->load(std::memory_order_acquire);
        const uint64_t r = mem_.readCounter()->load(std::memory_order_relaxed);  // only we move it
        if (w < r || w - r > extent || w % kQuantum != 0 || r % kQuantum != 0) return std::nullopt;
        const size_t n = static_cast<size_t>(std::min<uint64_t>((w - r) / kQuantum, out.size()));
        const uint64_t start = r % extent;
        const size_t head = static_cast<size_t>(std::min<uint64_t>(n, (extent - start) / kQuantum));
        if (head > 0) std::memcpy(out.data(), mem_.data() + start, head * kQuantum);
        if (n > head) std::memcpy(out.data() + head, mem_.data(), (n - head) * kQuantum);
        // Release: the copies above complete before the writer may reuse these slots.
        mem_.readCounter()->store(r + n * kQuantum, std::memory_order_release);
        return n;
    }

    // The flag over the queue's event-flag word, or null when the descriptor has none. Owned
    // by the queue.
    ::android::hardware::EventFlag* getEventFlag() const { return mem_.eventFlag(); }

  private:
    ::android::details::QueueMemory mem_;
};

}  // namespace qelvo
