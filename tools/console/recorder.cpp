/*
 * Holds one in-memory recording behind a mutex, so add() on the stream thread and start, stop and
 * contents on other threads never interleave. start() throws away any earlier data.
 */
#include "tools/console/recorder.h"

namespace qelvo::console {

void Recorder::start(const std::string& header) {
    MutexLock lock(mutex_);
    data_ = header + "\n";
    on_ = true;
}

void Recorder::stop() {
    MutexLock lock(mutex_);
    on_ = false;
}

void Recorder::add(std::span<const client::Event> events, int64_t read_ns) {
    MutexLock lock(mutex_);
    if (!on_) return;
    for (const client::Event& e : events) {
        data_ += client::event_jsonl(e, read_ns);
        data_ += '\n';
    }
    // Checked only after the whole batch is appended, so the data can pass kMaxBytes by up to one
    // batch before recording turns off.
    if (data_.size() > kMaxBytes) on_ = false;
}

bool Recorder::recording() const {
    MutexLock lock(mutex_);
    return on_;
}

std::string Recorder::contents() const {
    MutexLock lock(mutex_);
    return data_;
}

}  // namespace qelvo::console
