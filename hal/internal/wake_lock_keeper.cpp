/*
 * Keeps the system wake lock while written wake-up events are unacknowledged, with a background
 * thread driving a WakeLockLedger. attach() joins any previous thread, resets the ledger
 * (releasing a held lock), installs the new queue reader and starts run(). run() loops under
 * mutex_: it reads acknowledgement counts, expires a timed-out hold, then waits until the ledger's
 * deadline, either on the queue's event flag with the lock dropped or on wakeup_. A write that
 * acquires the lock pokes the thread so it recomputes its deadline, and stop() sets stopping_ and
 * pokes before joining.
 */
#include "hal/internal/wake_lock_keeper.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "hal/system_wake_lock.h"

namespace qelvo {

using ::aidl::android::hardware::sensors::ISensors;

namespace {

constexpr uint32_t kDataWritten =
    static_cast<uint32_t>(ISensors::WAKE_LOCK_QUEUE_FLAG_BITS_DATA_WRITTEN);

}  // namespace

WakeLockKeeper::~WakeLockKeeper() {
    stop();
    MutexLock lock(mutex_);
    // The thread is joined first, so this final reset cannot race a release made by run().
    if (ledger_.reset(clock_())) release_system_wake_lock();
}

bool WakeLockKeeper::attach(const Descriptor& descriptor) {
    // The old thread waits on the old queue's flag without the lock, so it must be joined before
    // queue_ is replaced.
    stop();
    std::unique_ptr<QueueReader<int32_t>> queue;
    try {
        queue = std::make_unique<QueueReader<int32_t>>(descriptor, true);
    } catch (const std::bad_alloc&) {
        // No queue: the lock only times out.
    }
    MutexLock lock(mutex_);
    if (ledger_.reset(clock_())) release_system_wake_lock();
    queue_ = std::move(queue);
    // An unreadable queue makes flag_locked() return null, so run() waits on wakeup_ and holds end
    // by timeout only.
    readable_ = queue_ != nullptr && queue_->isValid();
    stopping_ = false;
    poked_ = false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // running_ stays false, so write() never records events and the lock is never taken.
        running_ = false;
        return false;
    }
    running_ = true;
    return true;
}

void WakeLockKeeper::stop() {
    if (!thread_.joinable()) return;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        poke_locked();
    }
    thread_.join();
    MutexLock lock(mutex_);
    running_ = false;
}

void WakeLockKeeper::poke_locked() {
    poked_ = true;
    // The poke bit wakes a thread waiting on the flag word; notify_all wakes one waiting on
    // wakeup_.
    if (auto* flag = flag_locked()) (void)flag->wake(kPokeBit);
    wakeup_.notify_all();
}

void WakeLockKeeper::on_acquired_locked() {
    acquire_system_wake_lock();
    // The thread may be waiting without a limit: it now has a deadline.
    poke_locked();
}

::android::hardware::EventFlag* WakeLockKeeper::flag_locked() const {
    return readable_ ? queue_->getEventFlag() : nullptr;
}

void WakeLockKeeper::read_acks_locked() {
    if (!readable_) return;
    // Reads in batches of up to 64, and a full batch means more may remain: 70 available counts
    // are read as 64, then 6.
    std::array<int32_t, 64> counts{};
    for (;;) {
        const auto got = queue_->read(counts);
        if (!got) {
            // The peer broke the counters: nothing it writes is read again.
            readable_ = false;
            return;
        }
        for (size_t i = 0; i < *got; ++i) {
            if (ledger_.acknowledged(counts[i], clock_())) release_system_wake_lock();
        }
        if (*got < counts.size()) return;
    }
}

void WakeLockKeeper::expire_locked() {
    if (ledger_.expire(clock_())) release_system_wake_lock();
}

void WakeLockKeeper::run() noexcept {
    MutexLock lock(mutex_);
    while (!stopping_) {
        read_acks_locked();
        expire_locked();
        poked_ = false;
        const auto deadline = ledger_.deadline();
        // The time left before the oldest unacknowledged write times out; 0: no limit.
        const int64_t left = deadline ? std::max<int64_t>(*deadline - clock_(), 1) : 0;
        if (auto* flag = flag_locked()) {
            // The queue lives until this thread is joined; the wait runs without the lock.
            lock.native().unlock();
            uint32_t state = 0;
            const auto status = flag->wait(kDataWritten | kPokeBit, &state, left, true);
            lock.native().lock();
            // A failing futex would spin: the queue is then left for the timeout alone.
            if (status != 0 && status != -ETIMEDOUT && status != -EINTR && status != -EAGAIN) {
                readable_ = false;
            }
        } else if (!poked_) {
            if (left == 0) {
                // A spurious wakeup only makes the loop read, expire and recompute its wait once
                // more.
                wakeup_.wait(lock.native());
            } else {
                wakeup_.wait_for(lock.native(), std::chrono::nanoseconds(left));
            }
        }
    }
}

void WakeLockKeeper::describe(nlohmann::json& out) const {
    MutexLock lock(mutex_);
    const WakeLockLedger::Counts& c = ledger_.counts();
    out["wake_lock"] = {
        {"held", c.held},
        {"outstanding", c.outstanding},
        {"acquired", c.acquired},
        {"released_by_ack", c.released_by_ack},
        {"released_by_timeout", c.released_by_timeout},
        {"released_by_reset", c.released_by_reset},
        {"events_written", c.events_written},
        {"events_acknowledged", c.events_acknowledged},
        {"longest_hold_ms", static_cast<double>(c.longest_hold_ns) / 1e6},
        {"last_hold_ms", static_cast<double>(c.last_hold_ns) / 1e6},
        {"queue", readable_ ? "attached" : "none"},
    };
}

}  // namespace qelvo
