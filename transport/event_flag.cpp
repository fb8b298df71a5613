#include "transport/event_flag.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>

#include "transport/internal/os_shim.h"

namespace android::hardware {

EventFlag::EventFlag(std::atomic<uint32_t>* w, status_t* status) : word(w) {
    if (status != nullptr) *status = w != nullptr ? 0 : -EINVAL;
}

EventFlag::~EventFlag() {
    if (wordNeedsUnmapping) (void)unmapEventFlagWord(word, &wordNeedsUnmapping);
}

status_t EventFlag::createEventFlag(std::atomic<uint32_t>* w, EventFlag** flag) {
    if (w == nullptr || flag == nullptr) return -EINVAL;
    auto* created = new (std::nothrow) EventFlag(w, nullptr);
    if (created == nullptr) return -ENOMEM;
    *flag = created;
    return 0;
}

status_t EventFlag::deleteEventFlag(EventFlag** flag) {
    if (flag == nullptr || *flag == nullptr) return -EINVAL;
    delete *flag;
    *flag = nullptr;
    return 0;
}

status_t EventFlag::unmapEventFlagWord(std::atomic<uint32_t>*, bool*) { return 0; }

status_t EventFlag::wake(uint32_t bits) {
    if (bits == 0 || word == nullptr) return -EINVAL;
    // Sequentially consistent RMW: everything this thread stored before (the committed write
    // counter) is visible to a waiter that sees the bit.
    word->fetch_or(bits, std::memory_order_seq_cst);
    (void)qelvo::os::futex_wake(word, INT_MAX);
    return 0;
}

bool EventFlag::take(uint32_t seen, uint32_t bits, uint32_t* state) {
    const uint32_t taken = seen & bits;
    if (taken == 0) return false;
    // Clears only the bits taken; bits the other side sets meanwhile survive.
    word->fetch_and(~taken, std::memory_order_seq_cst);
    *state = taken;
    return true;
}

status_t EventFlag::wait(uint32_t bits, uint32_t* state, int64_t timeoutNanos, bool retry) {
    if (bits == 0 || state == nullptr || word == nullptr) return -EINVAL;

    // Computed once: every sleep of this call gets the whole limit again.
    timespec limit{};
    const timespec* limitp = nullptr;
    if (timeoutNanos > 0) {
        limit.tv_sec = static_cast<time_t>(timeoutNanos / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(timeoutNanos % 1'000'000'000);
        limitp = &limit;
    }

    for (;;) {
        // Acquire pairs with the waker's RMW, so a taken bit comes with the waker's stores.
        const uint32_t seen = word->load(std::memory_order_acquire);
        if (take(seen, bits, state)) return 0;

        // Sleeps only while the word still holds `seen`: a wake that lands in between
        // changed it, and the call returns -EAGAIN at once.
        const int r = qelvo::os::futex_wait(word, seen, limitp);
        if (r != 0 && r != -EINTR && r != -EAGAIN) return r;  // -ETIMEDOUT among them
        if (retry) continue;
        if (r != 0) return r;
        return take(word->load(std::memory_order_acquire), bits, state) ? 0 : -EAGAIN;
    }
}

status_t EventFlag::waitHelper(uint32_t bits, uint32_t* state, int64_t timeoutNanos) {
    return wait(bits, state, timeoutNanos, true);
}

namespace details {

void logError(const std::string&) {}

void errorWriteLog(int32_t, const char*) {}

void check(bool condition, const char*) {
    if (!condition) std::abort();
}

}  // namespace details
}  // namespace android::hardware
