/*
 * Tracks the unacknowledged wake-up writes in a ring of up to 32 entries, each holding its
 * remaining count and its instant. The lock is held exactly while the ring is non-empty,
 * acknowledgements consume the oldest writes first, and every release clears the whole ring.
 */
#include "hal/internal/wake_lock_ledger.h"

#include <algorithm>

namespace qelvo {

bool WakeLockLedger::written(uint32_t count, int64_t now_ns) {
    if (count == 0) return false;
    counts_.events_written += count;
    counts_.outstanding += count;
    // Only the write that finds the ring empty acquires the lock.
    const bool acquired = size_ == 0;
    if (acquired) {
        held_since_ = now_ns;
        ++counts_.acquired;
        counts_.held = true;
    }
    if (size_ == kWrites) {
        // A full ring merges into the newest entry, keeping its older instant, so those events
        // time out no later.
        writes_[(head_ + size_ - 1) % kWrites].left += count;
    } else {
        writes_[(head_ + size_) % kWrites] = Write{count, now_ns};
        ++size_;
    }
    return acquired;
}

bool WakeLockLedger::acknowledged(int64_t handled, int64_t now_ns) {
    if (handled <= 0 || size_ == 0) return false;
    // outstanding always equals the sum of the entries' left counts, so the clamp makes the loop
    // end. Example: outstanding 5 and handled 9 subtract 5.
    uint64_t left = std::min(static_cast<uint64_t>(handled), counts_.outstanding);
    counts_.events_acknowledged += left;
    counts_.outstanding -= left;
    while (left != 0) {  // oldest writes first
        Write& w = writes_[head_];
        const uint64_t take = std::min(left, w.left);
        w.left -= take;
        left -= take;
        if (w.left == 0) {
            head_ = (head_ + 1) % kWrites;
            --size_;
        }
    }
    if (size_ != 0) return false;
    release(now_ns, counts_.released_by_ack);
    return true;
}

bool WakeLockLedger::expire(int64_t now_ns) {
    const auto at = deadline();
    // Example: the oldest write at 2,000,000,000 expires once now_ns reaches 2,000,000,000 +
    // kTimeoutNs.
    if (!at || now_ns < *at) return false;
    release(now_ns, counts_.released_by_timeout);
    return true;
}

bool WakeLockLedger::reset(int64_t now_ns) {
    if (size_ == 0) return false;
    release(now_ns, counts_.released_by_reset);
    return true;
}

std::optional<int64_t> WakeLockLedger::deadline() const {
    if (size_ == 0) return std::nullopt;
    return writes_[head_].at + kTimeoutNs;
}

void WakeLockLedger::release(int64_t now_ns, uint64_t& reason) {
    ++reason;
    counts_.outstanding = 0;
    counts_.held = false;
    counts_.last_hold_ns = now_ns - held_since_;
    counts_.longest_hold_ns = std::max(counts_.longest_hold_ns, counts_.last_hold_ns);
    head_ = 0;
    size_ = 0;
}

}  // namespace qelvo
