// Where a session's events go: JSON lines, CSV, a table (live on a terminal), or statistics.
// Each writes to one FILE and reports a failed write (a closed pipe) through failed().
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "tools/client/event_format.h"
#include "tools/client/stream_session.h"
#include "tools/sensorctl/sensorctl_options.h"
#include "tools/sensorctl/stream_stats.h"

namespace qelvo::sensorctl {

using namespace ::qelvo::client;  // qelvo-sensorctl is written over the tools' client library

// The sink for `stream` in `format` (kDefault: a live table on a terminal, else JSON lines).
// `sensors` names the handles in tables.
std::unique_ptr<EventSink> make_stream_sink(Format format, std::FILE* out, bool terminal,
                                            const std::vector<SensorInfo>& sensors);

// Collects figures for `stats`.
class StatsSink : public EventSink {
  public:
    void on_events(std::span<const Event> events, int64_t read_ns) override {
        for (const Event& e : events) stats_.add(e.sensorHandle, e.timestamp, read_ns);
    }
    const StreamStats& stats() const { return stats_; }

  private:
    StreamStats stats_;
};

// The `stats` report: a table, or one JSON line per sensor.
void print_stats(std::FILE* out, Format format, const std::vector<SensorFigures>& figures,
                 const std::vector<SensorInfo>& sensors);

}  // namespace qelvo::sensorctl
