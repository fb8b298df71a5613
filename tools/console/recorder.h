// A recording taken from the console's stream, in the file format of `qelvo-sensorctl record`:
// the header line from the service's description, then every event as a JSON line. Held in
// memory up to kMaxBytes (then it stops by itself), handed to the page as a download.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "tools/client/event_format.h"

namespace qelvo::console {

class Recorder {
  public:
    static constexpr size_t kMaxBytes = size_t{256} << 20;

    // Starts afresh with `header` (one line, no newline).
    void start(const std::string& header);
    void stop();
    void add(std::span<const client::Event> events, int64_t read_ns);
    bool recording() const;
    // The file so far (also while recording).
    std::string contents() const;

  private:
    mutable std::mutex mutex_;
    bool on_ = false;
    std::string data_;
};

}  // namespace qelvo::console
