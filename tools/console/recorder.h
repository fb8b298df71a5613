// A recording taken from the console's stream, in the file format of `qelvo-sensorctl record`:
// the header line from the service's description, then every event as a JSON line. Held in
// memory up to kMaxBytes (then it stops by itself), handed to the page as a download.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "qelvo/mutex.h"
#include "tools/client/event_format.h"

namespace qelvo::console {

class Recorder {
  public:
    static constexpr size_t kMaxBytes = size_t{256} << 20;

    // Starts afresh with `header` (one line, no newline).
    void start(const std::string& header) EXCLUDES(mutex_);
    void stop() EXCLUDES(mutex_);
    void add(std::span<const client::Event> events, int64_t read_ns) EXCLUDES(mutex_);
    bool recording() const EXCLUDES(mutex_);
    // The file so far (also while recording).
    std::string contents() const EXCLUDES(mutex_);

  private:
    mutable Mutex mutex_;
    bool on_ GUARDED_BY(mutex_) = false;
    std::string data_ GUARDED_BY(mutex_);
};

}  // namespace qelvo::console
