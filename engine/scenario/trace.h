// A recorded trace for a replay segment: per sensor, a time series relative to the trace's first
// event. Parsed from the record file (a JSON header line, then one event per line as the stream's
// jsonl format prints it) or from CSV (the formats below). Immutable once parsed; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"

namespace qelvo::scenario {

enum class TraceChannel : size_t {
    accelerometer,
    gyroscope,
    magnetometer,
    gravity,
    linear_acceleration,
    rotation,  // unit quaternion x, y, z, w
    light,
};
inline constexpr size_t kTraceChannelCount = 7;
inline constexpr std::array<size_t, kTraceChannelCount> kTraceChannelWidth = {3, 3, 3, 3, 3, 4, 1};

// Times in seconds, ascending, the first one 0; values row after row, `width` floats per row.
struct TraceSeries {
    std::vector<double> t;
    std::vector<float> values;
    bool empty() const { return t.empty(); }
};

struct Trace {
    std::array<TraceSeries, kTraceChannelCount> series;
    double span_s = 0.0;  // time of the last row of any channel
    // An export format's file (trace_format.h): its first row's time on the file's own clock,
    // nanoseconds, by which the files of one export are lined up. 0 for our own formats.
    int64_t origin_ns = 0;

    const TraceSeries& at(TraceChannel c) const { return series[static_cast<size_t>(c)]; }
    // What its rows take: 8 bytes a time, 4 a value.
    size_t sample_bytes() const;
};

// Most bytes of samples the traces of one scenario hold together (what a service keeps for a
// replay; while one scenario replaces another, both are held).
inline constexpr size_t kMaxTraceSampleBytes = 64u << 20;

// Largest magnitude of a trace value: sums and differences of any two stay finite floats.
inline constexpr double kMaxTraceValue = 1e6;

// Longest line of a trace; a longer one is refused.
inline constexpr size_t kMaxTraceLineBytes = 64u << 10;

// A refusal names the line and the field.
using TraceResult = Result<Trace>;

// Either format, told apart by the first non-blank character ('{' for a record file).
// Values beyond kMaxTraceValue are refused, and so is a trace whose samples would take more
// than `budget_bytes`.
TraceResult parse_trace(std::string_view text, size_t budget_bytes = kMaxTraceSampleBytes);

struct TraceFileKind;  // trace_format.h

// A trace handed over in pieces, in order, parsed as they come: a piece's complete lines are
// read from it in place, and only a line cut by the piece's end is copied until it completes.
// Any cutting of a text gives what parse_trace gives for it. One thread at a time.
class TraceParser {
  public:
    // `line_count`: the text's number of lines when known (0 if not), to size the rows once.
    explicit TraceParser(size_t budget_bytes = kMaxTraceSampleBytes, size_t line_count = 0);
    // The same for a file of the format `kind` names (trace_format.h).
    TraceParser(const TraceFileKind& kind, size_t budget_bytes, size_t line_count);
    ~TraceParser();
    TraceParser(const TraceParser&) = delete;
    TraceParser& operator=(const TraceParser&) = delete;

    // The next piece; false once the trace is refused (finish() then gives the refusal).
    bool feed(std::string_view piece);
    // The trace, after the last piece.
    TraceResult finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The two formats:
// A record file: line 1 is {"seed": ..., "pump_start_ns": ...}, then events with "timestamp"
// (ns), "sensorHandle" (1..8) and "values". Unknown handles are refused.
// CSV: a header naming a time column (t in seconds, or t_ns in nanoseconds) first, then any of
// ax,ay,az gx,gy,gz mx,my,mz gravx,gravy,gravz linx,liny,linz qx,qy,qz,qw light (each group
// whole); '#' lines and blank lines are skipped. Times never decrease.

// Value of channel `c` at `t` (seconds since the trace began) into `out` (width floats): the last
// row at or before t (hold), or the straight line between the rows around t (linear; rotation
// renormalised). Before the first row, the first; after the last, the last. Does not allocate.
void trace_value(const Trace& trace, TraceChannel c, double t, bool linear, float* out);

}  // namespace qelvo::scenario
