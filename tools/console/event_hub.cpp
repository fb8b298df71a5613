/*
 * Keeps a bounded backlog of numbered server-sent-event messages under one mutex: publish appends
 * and wakes waiters, take returns everything past a reader's cursor, and close ends every wait.
 */
#include "tools/console/event_hub.h"

namespace qelvo::console {

void EventHub::publish(const std::string& kind, const std::string& json) {
    {
        MutexLock lock(mutex_);
        messages_.push_back("event: " + kind + "\ndata: " + json + "\n\n");
        // Past kMaxBacklog the oldest message is dropped and first_ advances, so sequence numbers
        // stay absolute.
        if (messages_.size() > kMaxBacklog) {
            messages_.pop_front();
            ++first_;
        }
    }
    changed_.notify_all();
}

uint64_t EventHub::head() const {
    MutexLock lock(mutex_);
    return first_ + messages_.size();
}

std::optional<std::string> EventHub::take(uint64_t* cursor, std::chrono::milliseconds wait) {
    MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!closed_ && first_ + messages_.size() <= *cursor) {
        if (changed_.wait_until(lock.native(), deadline) == std::cv_status::timeout) break;
    }
    // A cursor below first_ missed dropped messages; a timeout or close with nothing new returns
    // an empty string.
    if (*cursor < first_) return std::nullopt;
    std::string out;
    for (uint64_t i = *cursor - first_; i < messages_.size(); ++i) out += messages_[i];
    *cursor = first_ + messages_.size();
    return out;
}

void EventHub::close() {
    {
        MutexLock lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool EventHub::closed() const {
    MutexLock lock(mutex_);
    return closed_;
}

}  // namespace qelvo::console
