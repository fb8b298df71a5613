// Hands batches of events from the one reading thread to every connected page. Each page
// reads the same sequence in order; a page that falls more than kMaxBacklog batches behind is
// told so and dropped, so memory stays bounded and nothing is silently skipped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "qelvo/mutex.h"

namespace qelvo::console {

class EventHub {
  public:
    static constexpr size_t kMaxBacklog = 2048;  // about 40 s of reads at 50 Hz

    // One server-sent event: "event: <kind>\ndata: <json>\n\n".
    void publish(const std::string& kind, const std::string& json) EXCLUDES(mutex_);

    // The next sequence number a newly connected page starts from.
    uint64_t head() const EXCLUDES(mutex_);
    // Every message from `*cursor` on, concatenated, waiting up to `wait` for one. Advances the
    // cursor. nullopt when the reader fell behind the backlog (it must reconnect).
    std::optional<std::string> take(uint64_t* cursor, std::chrono::milliseconds wait)
        EXCLUDES(mutex_);
    // Wakes every waiting page (at shutdown).
    void close() EXCLUDES(mutex_);
    bool closed() const EXCLUDES(mutex_);

  private:
    mutable Mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> messages_ GUARDED_BY(mutex_);  // [0] has sequence number first_
    uint64_t first_ GUARDED_BY(mutex_) = 0;
    bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace qelvo::console
