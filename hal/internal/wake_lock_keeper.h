// WakeLockKeeper: the wake lock held for written wake-up events, and the thread that reads the
// framework's acknowledgements from its wake-lock queue (an FMQ of int32 the framework writes,
// setting WAKE_LOCK_QUEUE_FLAG_BITS_DATA_WRITTEN on the queue's flag word after each write).
//
// The thread waits on the flag for DATA_WRITTEN, at most until the oldest unacknowledged write
// times out (no limit while nothing is outstanding), reads every count available and subtracts
// them (WakeLockLedger clamps what the untrusted peer sends). A queue that cannot be mapped, has
// no flag word, or whose counters go wrong is not read (again): the lock then only times out.
//
// Threads: attach() and the destructor from the owner's thread, never concurrently; write() and
// describe() from any thread. Lock order: a caller's own locks, then this keeper's `mutex_`
// (a leaf: nothing is called under it but the write a caller passes in, the ledger and the
// flag's wake). The thread never takes a caller's lock. Nothing here throws.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "hal/internal/wake_lock_ledger.h"
#include "hal/sensors_mode.h"
#include "qelvo/mutex.h"
#include "qelvo/thread_annotations.h"
#include "transport/queue_reader.h"

namespace qelvo {

class WakeLockKeeper {
  public:
    using Descriptor = FrameworkLink::WakeLockDescriptor;

    // `clock` (the instants the 1 s counts on) must be callable from any thread.
    explicit WakeLockKeeper(int64_t (*clock)()) : clock_(clock) {}
    ~WakeLockKeeper();  // stops and joins the thread; a held lock is released
    WakeLockKeeper(const WakeLockKeeper&) = delete;
    WakeLockKeeper& operator=(const WakeLockKeeper&) = delete;

    // A new framework: its queue replaces the previous one (that thread stopped and joined),
    // what was outstanding is forgotten and the lock released, and a thread starts for the new
    // one. False when the thread cannot start (the lock is then never taken: write() only
    // writes).
    bool attach(const Descriptor& descriptor);

    // Runs `write_events` (returns whether it wrote) for a batch holding `wake_up` wake-up
    // events; when it wrote and `wake_up` > 0 they hold the lock. The write and its count are
    // one step for the thread, so an acknowledgement is never read before the events it counts
    // are counted. Allocates nothing; takes `mutex_` only when `wake_up` > 0.
    template <typename WriteEvents>
    bool write(uint32_t wake_up, WriteEvents&& write_events) EXCLUDES(mutex_) {
        if (wake_up == 0) return write_events();
        MutexLock lock(mutex_);
        if (!write_events()) return false;
        if (running_ && ledger_.written(wake_up, clock_())) on_acquired_locked();
        return true;
    }

    // Adds "wake_lock": {held, outstanding, acquired, released_by_ack, released_by_timeout,
    // released_by_reset, events_written, events_acknowledged, longest_hold_ms, last_hold_ms,
    // queue} to `out`.
    // Throws std::bad_alloc.
    void describe(nlohmann::json& out) const EXCLUDES(mutex_);

  private:
    // A bit of the flag word that only this side wakes: the ledger changed, or stop.
    static constexpr uint32_t kPokeBit = 1u << 31;

    void run() noexcept;
    void stop() EXCLUDES(mutex_);
    // Reads and subtracts every acknowledgement available; marks the queue unreadable when
    // its counters go wrong.
    void read_acks_locked() REQUIRES(mutex_);
    void on_acquired_locked() REQUIRES(mutex_);
    void poke_locked() REQUIRES(mutex_);
    void expire_locked() REQUIRES(mutex_);
    // The flag to wait on, or null: wait on `wakeup_` instead.
    ::android::hardware::EventFlag* flag_locked() const REQUIRES(mutex_);

    int64_t (*const clock_)();
    mutable Mutex mutex_;
    WakeLockLedger ledger_ GUARDED_BY(mutex_);
    std::unique_ptr<QueueReader<int32_t>> queue_ GUARDED_BY(mutex_);
    bool readable_ GUARDED_BY(mutex_) = false;
    bool running_ GUARDED_BY(mutex_) = false;
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool poked_ GUARDED_BY(mutex_) = false;
    std::condition_variable wakeup_;  // without a flag: a poke or stop
    std::thread thread_;              // touched by attach() and the destructor only
};

}  // namespace qelvo
