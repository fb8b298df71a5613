#include "transport/queue_memory.h"

#include <algorithm>
#include <cstdint>

#include "transport/internal/os_shim.h"
#include "transport/queue_layout.h"

namespace android::details {

namespace {

constexpr uint64_t kCounterMinSize = qelvo::fmq::kCounterSize;
constexpr uint64_t kFlagMinSize = qelvo::fmq::kFlagSize;
constexpr uint64_t kMapAlignment = qelvo::fmq::kRegionAlignment;

}  // namespace

void QueueMemory::attach(size_t quantum, bool resetPointers) {
    page_size_ = qelvo::os::page_size();
    const auto& grantors = desc_.grantors();
    if (grantors.size() <= kDataRegion || grantors[kDataRegion].extent == 0) return;
    if (desc_.handle() == nullptr || desc_.quantum() != quantum) return;
    // A tail shorter than one slot would let the next record start inside the previous one.
    if (grantors[kDataRegion].extent % quantum != 0) return;

    read_ = static_cast<std::atomic<uint64_t>*>(mapGrantorDescr(kReadCounter));
    write_ = static_cast<std::atomic<uint64_t>*>(mapGrantorDescr(kWriteCounter));
    if (resetPointers && read_ != nullptr && write_ != nullptr) {
        // The reader must see an empty queue; it is not reading while a queue is attached.
        read_->store(0, std::memory_order_release);
        write_->store(0, std::memory_order_release);
    }
    data_ = static_cast<uint8_t*>(mapGrantorDescr(kDataRegion));
    // Overlapping regions would let a record land on a counter or the flag word; checked once
    // every grantor has passed its own mapping checks, so refusals keep their usual order.
    bool mapped = read_ != nullptr && write_ != nullptr && data_ != nullptr && !regionsOverlap();
    if (mapped && grantors.size() > kFlagWord) {
        flag_word_ = static_cast<std::atomic<uint32_t>*>(mapGrantorDescr(kFlagWord));
        mapped =
            flag_word_ != nullptr && hardware::EventFlag::createEventFlag(flag_word_, &flag_) == 0;
    }
    if (!mapped) {
        unmapAll();  // the flag is created last, so there is none to delete here
        return;
    }
    dataExtent_ = grantors[kDataRegion].extent;
}

bool QueueMemory::regionsOverlap() const {
    const native_handle_t* handle = desc_.handle();
    const auto& grantors = desc_.grantors();
    const size_t mapped = std::min(grantors.size(), kFlagWord + 1);
    const auto fd_of = [&](const GrantorShim& g) {
        return g.fdIndex < static_cast<uint32_t>(handle->numFds) ? handle->data[g.fdIndex] : -1;
    };
    for (size_t i = 0; i < mapped; ++i) {
        for (size_t k = i + 1; k < mapped; ++k) {
            const GrantorShim& a = grantors[i];
            const GrantorShim& b = grantors[k];
            // offset < 2^31 and extent < 2^63 once converted, so the sums cannot wrap.
            const bool disjoint = uint64_t{a.offset} + a.extent <= b.offset ||
                                  uint64_t{b.offset} + b.extent <= a.offset;
            if (disjoint) continue;
            // An fdIndex out of range fails its own mapping later; not an overlap.
            const int fa = fd_of(a);
            const int fb = fd_of(b);
            if (fa < 0 || fb < 0) continue;
            if (a.fdIndex == b.fdIndex || qelvo::os::same_file(fa, fb)) return true;
        }
    }
    return false;
}

QueueMemory::~QueueMemory() {
    const bool had_flag_word = flag_word_ != nullptr;
    unmapAll();
    if (had_flag_word) hardware::EventFlag::deleteEventFlag(&flag_);
}

void QueueMemory::unmapAll() {
    unmapGrantorDescr(read_, kReadCounter);
    unmapGrantorDescr(write_, kWriteCounter);
    unmapGrantorDescr(data_, kDataRegion);
    unmapGrantorDescr(flag_word_, kFlagWord);
    read_ = nullptr;
    write_ = nullptr;
    data_ = nullptr;
    flag_word_ = nullptr;
    dataExtent_ = 0;
}

void* QueueMemory::mapGrantorDescr(size_t i) const {
    const native_handle_t* handle = desc_.handle();
    const auto& grantors = desc_.grantors();
    if (handle == nullptr || i >= grantors.size()) return nullptr;
    const GrantorShim& g = grantors[i];
    if (g.fdIndex >= static_cast<uint32_t>(handle->numFds)) return nullptr;
    if (g.offset % kMapAlignment != 0) return nullptr;

    // Every grantor, not only this one, must hold its role's minimum.
    for (size_t k = 0; k < grantors.size(); ++k) {
        if ((k == kReadCounter || k == kWriteCounter) && grantors[k].extent < kCounterMinSize) {
            return nullptr;
        }
        if (k == kFlagWord && grantors[k].extent < kFlagMinSize) return nullptr;
    }

    const uint64_t delta = g.offset % page_size_;
    if (g.extent > qelvo::fmq::max_region(page_size_)) return nullptr;

    // A mapping past the end of the file faults (SIGBUS) on first touch instead of failing
    // here: the file must hold the whole region, and keep holding it. Only a file sealed
    // against shrinking is mapped (the seal is added here when the file allows it), so the
    // peer cannot cut it under the mapping later; a file that cannot be sealed (a memfd
    // without MFD_ALLOW_SEALING or with its seals sealed, a tmpfs or disk file) is refused.
    // The seal comes before the size check so the size cannot go down between the two. The
    // seal is idempotent, so mapping several regions of one file seals it once in effect.
    const int fd = handle->data[g.fdIndex];
    if (qelvo::os::seal_shrink(fd) < 0) return nullptr;
    const int64_t file_size = qelvo::os::file_size(fd);
    if (file_size < 0 || uint64_t{g.offset} + g.extent > static_cast<uint64_t>(file_size)) {
        return nullptr;
    }

    auto* base = static_cast<uint8_t*>(qelvo::os::map_shared(
        fd, static_cast<size_t>(delta + g.extent), static_cast<int64_t>(g.offset - delta)));
    return base == nullptr ? nullptr : base + delta;
}

void QueueMemory::unmapGrantorDescr(void* address, size_t i) const {
    const auto& grantors = desc_.grantors();
    if (address == nullptr || i >= grantors.size()) return;
    const GrantorShim& g = grantors[i];
    const uint64_t delta = g.offset % page_size_;
    (void)qelvo::os::unmap(static_cast<uint8_t*>(address) - delta,
                           static_cast<size_t>(delta + g.extent));
}

}  // namespace android::details
