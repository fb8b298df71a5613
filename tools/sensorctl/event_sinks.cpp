/*
 * Implements the stream sinks and the stats report. make_stream_sink picks a sink from the format
 * and whether the output is a terminal. The three line-based sinks share LineSink, which writes
 * whole lines, flushes on every tick and remembers dynamic sensors' names from connect to
 * disconnect. The live table instead gathers events in a LiveTable and redraws it in place with
 * terminal escapes at most every 100 ms, keeping the line count and width of its last draw so the
 * next one can overwrite it. Sensor names are printed with control characters replaced.
 */
#include "tools/sensorctl/event_sinks.h"

#include <cinttypes>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/sensorctl/live_table.h"
#include "tools/sensorctl/terminal_size.h"

namespace qelvo::sensorctl {

namespace {

using Clock = std::chrono::steady_clock;

const SensorInfo* find_sensor(const std::vector<SensorInfo>& sensors, int32_t handle) {
    for (const SensorInfo& s : sensors) {
        if (s.sensorHandle == handle) return &s;
    }
    return nullptr;
}

// Unlisted handles read "handle N". Bytes below 0x20 and DEL become '?', so a name cannot carry
// line breaks or escape sequences into a line or the live table.
std::string name_of(const std::vector<SensorInfo>& sensors, int32_t handle) {
    const SensorInfo* s = find_sensor(sensors, handle);
    std::string name = s != nullptr ? s->name : "handle " + std::to_string(handle);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return name;
}

std::string values_text(const Event& e) {
    PayloadValues p = payload_values(e);
    if (p.count == 16) p.count = 5;  // the rotation vector's tail is zeros
    return values_cell(p, [](float v) { return fit_number(v, 10); });
}

class LineSink : public EventSink {
  public:
    explicit LineSink(std::FILE* out) : out_(out) {}
    bool failed() const override { return std::ferror(out_) != 0; }
    // Flushing on each tick lets a reader at the other end of a pipe see lines as they come rather
    // than in buffered blocks.
    void on_tick(bool) override { std::fflush(out_); }

  protected:
    void line(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fputc('\n', out_);
    }
    // The name a notice carries, or the one its handle connected with (a disconnection carries
    // only the handle); empty when never heard.
    std::string notice_name(const DynamicNotice& n) {
        // Assigning through operator[] stores the connected name and returns it; a disconnection
        // leaves the entry, so a repeated disconnection of that handle still finds the name.
        if (n.connected) return dynamic_names_[n.handle] = n.name;
        const auto it = dynamic_names_.find(n.handle);
        return it != dynamic_names_.end() ? it->second : std::string();
    }
    std::FILE* out_;

  private:
    std::map<int32_t, std::string> dynamic_names_;
};

class JsonlSink : public LineSink {
  public:
    using LineSink::LineSink;
    void on_events(std::span<const Event> events, int64_t read_ns) override {
        for (const Event& e : events) line(event_jsonl(e, read_ns));
    }
    // {"dynamic": "connected"|"disconnected", "handle": H, "name": N}, spaced as the events.
    void on_dynamic(const DynamicNotice& n) override {
        // The name is encoded as a JSON string with non-ASCII bytes kept; invalid UTF-8 is
        // replaced instead of making dump throw.
        const std::string name = nlohmann::json(notice_name(n))
                                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        line(std::string("{\"dynamic\": \"") + (n.connected ? "connected" : "disconnected") +
             "\", \"handle\": " + std::to_string(n.handle) + ", \"name\": " + name + "}");
    }
};

class CsvSink : public LineSink {
  public:
    // The header is written on construction, so the output has it even when no event arrives.
    explicit CsvSink(std::FILE* out) : LineSink(out) { line(event_csv_header()); }
    void on_events(std::span<const Event> events, int64_t read_ns) override {
        for (const Event& e : events) line(event_csv(e, read_ns));
    }
};

// One row per event, for a table that is not on a terminal.
class RowTableSink : public LineSink {
  public:
    RowTableSink(std::FILE* out, const std::vector<SensorInfo>& sensors)
        : LineSink(out), sensors_(sensors) {
        line("timestamp_ns         handle name                         values");
    }
    void on_events(std::span<const Event> events, int64_t) override {
        for (const Event& e : events) {
            // The head is at most 20 + 1 + 11 + 1 + 28 + 1 = 62 characters, so it fits in 96
            // bytes; names are cut to 28 characters.
            char head[96];
            std::snprintf(head, sizeof(head), "%-20" PRId64 " %-6" PRId32 " %-28.28s ", e.timestamp,
                          e.sensorHandle, name_of(sensors_, e.sensorHandle).c_str());
            line(head + values_text(e) + " " + unit_of(e.sensorType));
        }
    }
    // "dynamic connected HANDLE NAME" or "dynamic disconnected HANDLE NAME".
    void on_dynamic(const DynamicNotice& n) override {
        // A notice's name does not pass through name_of, so it is cleaned here the same way.
        std::string name = notice_name(n);
        for (char& c : name) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        line(std::string("dynamic ") + (n.connected ? "connected " : "disconnected ") +
             std::to_string(n.handle) + " " + name);
    }

  private:
    const std::vector<SensorInfo>& sensors_;
};

// The latest values of each sensor, redrawn in place about ten times a second at the size the
// terminal has at that moment (terminal_size.h).
class LiveTableSink : public EventSink {
  public:
    LiveTableSink(std::FILE* out, const std::vector<SensorInfo>& sensors)
        : out_(out), table_(sensors) {}

    void on_events(std::span<const Event> events, int64_t) override { table_.add(events); }
    void on_tick(bool final) override {
        const auto now = Clock::now();
        // Draws at most once per 100 ms, except on the final tick, which always draws the last
        // values; last_draw_ starts at the clock's epoch, so the first tick draws too.
        if (!final && now - last_draw_ < std::chrono::milliseconds(100)) return;
        last_draw_ = now;
        const TerminalSize size = terminal_size(::fileno(out_));
        const size_t width = size.columns, height = size.lines;
        std::string text;
        if (width != drawn_width_ && drawn_lines_ > 0) {
            // A resize reflows what is on screen: start again from a clean screen.
            text += "\x1b[H\x1b[2J";
        } else if (drawn_lines_ > 0) {
            // Returns to column 0 and moves up over the last draw: after 12 lines this adds
            // "\r\x1b[12A". The first draw, with nothing drawn, neither clears nor moves.
            text += "\r\x1b[" + std::to_string(drawn_lines_) + "A";
        }
        // One line less than the terminal's height, so the cursor's line below never scrolls.
        const auto lines = table_.render(width, height - (height > 1 ? 1 : 0));
        for (const std::string& line : lines) {
            // Each line is erased before it is rewritten, so a shorter row leaves no tail of the
            // previous draw.
            text += "\x1b[2K";
            text += line;
            text += "\n";
        }
        text += "\x1b[J";  // anything below, such as an echoed ^C, goes
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
        // Kept so the next draw moves up over exactly these lines and can notice a change of
        // width.
        drawn_lines_ = lines.size();
        drawn_width_ = width;
    }
    bool failed() const override { return std::ferror(out_) != 0; }

  private:
    std::FILE* out_;
    LiveTable table_;
    Clock::time_point last_draw_{};
    size_t drawn_lines_ = 0;
    size_t drawn_width_ = 0;
};

}  // namespace

std::unique_ptr<EventSink> make_stream_sink(Format format, std::FILE* out, bool terminal,
                                            const std::vector<SensorInfo>& sensors) {
    // kDefault is resolved first: a terminal gets the live table, anything else JSON lines. A
    // table off a terminal falls back to one row per event.
    if (format == Format::kDefault) format = terminal ? Format::kTable : Format::kJsonl;
    switch (format) {
        case Format::kCsv:
            return std::make_unique<CsvSink>(out);
        case Format::kTable:
            if (terminal) return std::make_unique<LiveTableSink>(out, sensors);
            return std::make_unique<RowTableSink>(out, sensors);
        // Every format not named above, kJsonl among them, gets JSON lines.
        default:
            return std::make_unique<JsonlSink>(out);
    }
}

// JSON lines keep raw nanoseconds; the table shows periods in milliseconds and latencies in
// microseconds.
void print_stats(std::FILE* out, Format format, const std::vector<SensorFigures>& figures,
                 const std::vector<SensorInfo>& sensors) {
    if (format == Format::kJsonl) {
        for (const SensorFigures& f : figures) {
            std::fprintf(out,
                         "{\"sensorHandle\": %" PRId32 ", \"events\": %" PRIu64
                         ", \"rate_hz\": %.3f, \"period_median_ns\": %" PRId64
                         ", \"period_p99_deviation_ns\": %" PRId64
                         ", \"latency_median_ns\": %" PRId64 ", \"latency_p99_ns\": %" PRId64 "}\n",
                         f.handle, f.events, f.rate_hz, f.period_median_ns,
                         f.period_p99_deviation_ns, f.latency_median_ns, f.latency_p99_ns);
        }
        return;
    }
    std::fprintf(out, "%-6s %-28s %8s %8s %12s %14s %12s %12s\n", "handle", "name", "events",
                 "rate/s", "period med", "period p99 dev", "latency med", "latency p99");
    for (const SensorFigures& f : figures) {
        // A period median of 5'000'000 ns prints as 5.000 ms, and a latency of 1'500'000 ns as
        // 1500.0 us; names are cut to 28 characters.
        std::fprintf(
            out, "%-6" PRId32 " %-28.28s %8" PRIu64 " %8.2f %9.3f ms %11.3f ms %9.1f us %9.1f us\n",
            f.handle, name_of(sensors, f.handle).c_str(), f.events, f.rate_hz,
            static_cast<double>(f.period_median_ns) / 1e6,
            static_cast<double>(f.period_p99_deviation_ns) / 1e6,
            static_cast<double>(f.latency_median_ns) / 1e3,
            static_cast<double>(f.latency_p99_ns) / 1e3);
    }
}

}  // namespace qelvo::sensorctl
