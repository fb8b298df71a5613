// The formats a replay segment may name beside our own (trace.h): exports of phone apps. Each
// file is read into the one Trace representation, its values in m/s², rad/s and µT on the
// platform's axes (x right, y up the screen, z out of it). Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/result.h"
#include "engine/scenario/trace.h"

namespace qelvo::scenario {

enum class TraceFormat {
    native,         // the record file or our CSV, told apart by its first character
    sensor_logger,  // "Sensor Logger" CSV, one file per sensor
    phyphox,        // phyphox CSV, one file per sensor
    gnss_logger,    // the platform's GNSS Logger text log, one file
};

// Which sensor a file of a one-file-per-sensor export holds.
enum class TraceRole {
    whole,                // a file that holds every sensor (native, gnss_logger)
    accelerometer,        // with gravity (phyphox "Accelerometer"); sensor-logger: without it
    total_acceleration,   // sensor-logger "TotalAcceleration": with gravity
    linear_acceleration,  // phyphox "Linear Acceleration"
    gyroscope,
    magnetometer,
    gravity,
    orientation,  // a unit quaternion
};

// How one trace file is read.
struct TraceFileKind {
    TraceFormat format = TraceFormat::native;
    TraceRole role = TraceRole::whole;
    // sensor-logger only: an iOS export (acceleration in g, pointing the other way).
    bool ios = false;
};

// Names as a document writes them: "sensor-logger", "phyphox", "gnss-logger"; "accelerometer",
// "total_acceleration", ... Empty when unknown.
std::optional<TraceFormat> trace_format_named(std::string_view name);
std::optional<TraceRole> trace_role_named(std::string_view name);
std::string_view trace_role_name(TraceRole role);

// Whether `format` reads `role`: its files and the roles they take (docs/scenarios.md "Traces").
bool format_reads(TraceFormat format, TraceRole role);

// `text` read as `kind` says, its samples taking at most `budget_bytes`. A trace of an export
// format keeps the time of its first row on the file's clock in Trace::origin_ns.
TraceResult parse_trace(std::string_view text, const TraceFileKind& kind,
                        size_t budget_bytes = kMaxTraceSampleBytes);

// The files of one export as one trace: each part's times moved onto the earliest first row
// of all (the parts share their clock), so trace time starts at the first sample of any file.
// Each part fills channels no other part fills (format_reads keeps roles apart).
Trace merge_traces(std::vector<Trace>&& parts);

}  // namespace qelvo::scenario
