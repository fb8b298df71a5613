// What `record` writes: a header line that says where the values came from, then the events as
// `stream --format jsonl` prints them. A replay segment reads the file back; with the header's
// seed, scenario and pump_start_ns anyone can recompute a scenario's values at every cycle's t.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "engine/result.h"
#include "tools/client/event_format.h"
#include "tools/client/stream_session.h"

namespace qelvo::client {

// {"seed": N, "source": "...", "scenario": <document or null>, "pump_start_ns": NS,
// "source_offset_ns": NS or null, "mode": "..." or null, "profile": "..." or null, then, when
// describe has them, "active": [...] and "recipe": {...} or null}, from the control
// interface's describe object; an Error when
// seed, source or pump_start_ns is missing or of the wrong kind.
// One line, no newline.
Result<std::string> record_header(const std::string& describe_json);

// How the playing source differs between a record's header line and a later describe answer
// ("from handheld to gesture:shake", or "scenario:walk reloaded" when only where it started
// moved), "" when it is the same or either text cannot tell. A record whose source changed
// mid-way verifies only up to the change.
std::string source_change(const std::string& header_line, const std::string& describe_json);

// Writes the header (asked for once, when the first events arrive, so that it reports the
// pump's start of the session being recorded), then one line per event. A failed header ends
// the session with that reason.
class RecordSink : public EventSink {
  public:
    // `header` gives the line, or an Error saying why there is none.
    using HeaderSource = std::function<Result<std::string>()>;
    RecordSink(std::FILE* out, HeaderSource header)
        : out_(out), header_(std::move(header)) {}

    void on_events(std::span<const Event> events, int64_t read_ns) override;
    void on_tick(bool final) override;
    bool failed() const override { return !error_.empty() || std::ferror(out_) != 0; }
    // Why the header could not be written, "" otherwise.
    const std::string& error() const { return error_; }

  private:
    bool write_header();

    std::FILE* out_;
    HeaderSource header_;
    bool header_written_ = false;
    std::string error_;
};

}  // namespace qelvo::client
