// A recorded trace for a replay segment: per sensor, a time series relative to the trace's first
// event. Parsed from the record file (a JSON header line, then one event per line as the stream's
// jsonl format prints it) or from CSV (see parse_csv_trace). Immutable once parsed; any thread.
#pragma once

#include <array>
#include <cstddef>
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

    const TraceSeries& at(TraceChannel c) const { return series[static_cast<size_t>(c)]; }
};

// A refusal names the line and the field.
using TraceResult = Result<Trace>;

// Either format, told apart by the first non-blank character ('{' for a record file).
TraceResult parse_trace(std::string_view text);

// A record file: line 1 is {"seed": ..., "pump_start_ns": ...}, then events with "timestamp"
// (ns), "sensorHandle" (1..8) and "values". Unknown handles are refused.
TraceResult parse_record_trace(std::string_view text);

// CSV: a header naming a time column (t in seconds, or t_ns in nanoseconds) first, then any of
// ax,ay,az gx,gy,gz mx,my,mz gravx,gravy,gravz linx,liny,linz qx,qy,qz,qw light (each group
// whole); '#' lines and blank lines are skipped. Times never decrease.
TraceResult parse_csv_trace(std::string_view text);

// Value of channel `c` at `t` (seconds since the trace began) into `out` (width floats): the last
// row at or before t (hold), or the straight line between the rows around t (linear; rotation
// renormalised). Before the first row, the first; after the last, the last. Does not allocate.
void trace_value(const Trace& trace, TraceChannel c, double t, bool linear, float* out);

}  // namespace qelvo::scenario
