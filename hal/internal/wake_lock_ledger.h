// WakeLockLedger: the wake lock's state and counters, as the platform's wake-lock protocol drives
// them. Wake-up events written hold the lock; the framework's acknowledgements (counts of
// wake-up events it has handled) release it once every written one is acknowledged; otherwise it
// is released when the oldest unacknowledged write is WAKE_LOCK_TIMEOUT_SECONDS old, and what
// was outstanding is forgotten (a late acknowledgement then finds nothing to subtract).
//
// Pure state on instants the caller gives: no clock, no lock, no allocation after construction.
// Not thread-safe: the owner serialises every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "android/hardware/sensors/ISensors.h"

namespace qelvo {

class WakeLockLedger {
  public:
    static constexpr int64_t kTimeoutNs =
        int64_t{::aidl::android::hardware::sensors::ISensors::WAKE_LOCK_TIMEOUT_SECONDS} *
        1'000'000'000;
    // Writes remembered apart; more at once merge into the newest (its instant kept, so the
    // merged events time out no later than their own 1 s).
    static constexpr size_t kWrites = 32;

    struct Counts {
        bool held = false;
        uint64_t outstanding = 0;        // written wake-up events not yet acknowledged
        uint64_t acquired = 0;           // releases-to-held transitions
        uint64_t released_by_ack = 0;
        uint64_t released_by_timeout = 0;
        uint64_t released_by_reset = 0;  // a new framework took over
        uint64_t events_written = 0;
        uint64_t events_acknowledged = 0;  // subtracted from outstanding (clamped)
        int64_t longest_hold_ns = 0;
        int64_t last_hold_ns = 0;  // of the latest release
    };

    // `count` wake-up events written at `now_ns` (0: nothing). True when this acquired the lock.
    bool written(uint32_t count, int64_t now_ns);
    // The framework handled `handled` more wake-up events. Untrusted: 0 or less counts nothing,
    // more than is outstanding counts what is. True when this released the lock.
    bool acknowledged(int64_t handled, int64_t now_ns);
    // Releases when the oldest unacknowledged write is kTimeoutNs old at `now_ns`. True when it
    // released.
    bool expire(int64_t now_ns);
    // Forgets everything outstanding (a new framework). True when it released the lock.
    bool reset(int64_t now_ns);

    // When the held lock times out; nullopt while released.
    std::optional<int64_t> deadline() const;
    bool held() const { return size_ != 0; }
    const Counts& counts() const { return counts_; }

  private:
    struct Write {
        uint64_t left = 0;  // of this write's events, not yet acknowledged; > 0
        int64_t at = 0;
    };
    void release(int64_t now_ns, uint64_t& reason);

    std::array<Write, kWrites> writes_{};  // a ring: front at head_, size_ of them
    size_t head_ = 0;
    size_t size_ = 0;
    int64_t held_since_ = 0;
    Counts counts_;
};

}  // namespace qelvo
