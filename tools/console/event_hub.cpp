#include "tools/console/event_hub.h"

namespace qelvo::console {

void EventHub::publish(const std::string& kind, const std::string& json) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back("event: " + kind + "\ndata: " + json + "\n\n");
        if (messages_.size() > kMaxBacklog) {
            messages_.pop_front();
            ++first_;
        }
    }
    changed_.notify_all();
}

uint64_t EventHub::head() const {
    std::lock_guard lock(mutex_);
    return first_ + messages_.size();
}

std::optional<std::string> EventHub::take(uint64_t* cursor, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait,
                      [&] { return closed_ || first_ + messages_.size() > *cursor; });
    if (*cursor < first_) return std::nullopt;
    std::string out;
    for (uint64_t i = *cursor - first_; i < messages_.size(); ++i) out += messages_[i];
    *cursor = first_ + messages_.size();
    return out;
}

void EventHub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool EventHub::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace qelvo::console
