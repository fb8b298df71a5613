// The event flag over a fast message queue's 32-bit event-flag word, and the diagnostic
// hooks that the queue code reports through.
//
// The word lives in memory shared with another process; the flag does not own it (the queue
// maps and unmaps it) and only ever changes it with atomic read-modify-writes: wake ORs bits
// in, wait ANDs the bits it takes out. Any thread of either process may wake or wait at once.
// The flag never changes after creation, and must not be deleted while a call on it runs.
//
// Statuses: 0 success, -EINVAL (-22) for a null or zero argument, -ETIMEDOUT (-110) when a
// timed wait expires, otherwise the negated errno of a failed futex wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace android {

using status_t = int32_t;

namespace hardware {

class EventFlag {
  public:
    // Allocates a flag on `word` and stores it through `flag`. -EINVAL if either pointer is
    // null, leaving *flag unchanged.
    static status_t createEventFlag(std::atomic<uint32_t>* word, EventFlag** flag);

    // Frees *flag and sets it to null. -EINVAL if `flag` or *flag is null, so a second delete
    // through the same pointer is refused.
    static status_t deleteEventFlag(EventFlag** flag);

    // ORs `bits` into the word and wakes every sleeper. -EINVAL for bits 0, with no other
    // effect. A failing futex wake is ignored: the bits stay set and the result is 0.
    status_t wake(uint32_t bits);

    // Takes any of `bits` that are set: clears them in the word, stores them through `state`
    // and returns 0. Otherwise sleeps on the word until it changes, at most `timeoutNanos`
    // per sleep when positive (no limit when 0 or less), and looks again:
    //  - with `retry`, it keeps sleeping until a bit arrives, the time limit of one sleep
    //    runs out (-ETIMEDOUT) or the futex fails with another error (-errno);
    //  - without it, one sleep decides: an interrupted or raced sleep returns -EINTR or
    //    -EAGAIN, and a sleep ended by a wake takes the bits if they are now set, else
    //    returns -EAGAIN.
    // `state` is written only on success.
    status_t wait(uint32_t bits, uint32_t* state, int64_t timeoutNanos = 0, bool retry = false);

  private:
    EventFlag(std::atomic<uint32_t>* word, status_t* status);
    ~EventFlag();  // never unmaps the word: the queue does

    status_t waitHelper(uint32_t bits, uint32_t* state, int64_t timeoutNanos);
    // The flag never maps a word itself, so there is never anything to unmap.
    static status_t unmapEventFlagWord(std::atomic<uint32_t>* word, bool* wordNeedsUnmapping);

    // Takes the bits of `bits` that `seen` holds; false when there are none.
    bool take(uint32_t seen, uint32_t bits, uint32_t* state);

    bool wordNeedsUnmapping = false;  // always false: the word belongs to the queue's mapping
    std::atomic<uint32_t>* word = nullptr;

    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    static_assert(std::atomic<uint32_t>::is_always_lock_free);
};

namespace details {

// The fast message queue code's diagnostics; dropped.
void logError(const std::string& message);
void errorWriteLog(int32_t tag, const char* info);

// Ends the process with abort() when `condition` is false; `message` is not used.
void check(bool condition, const char* message);

}  // namespace details
}  // namespace hardware
}  // namespace android
