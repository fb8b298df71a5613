// Export formats by name, which files each reads, and the files of one export lined up as one.
#include "engine/scenario/trace_format.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "engine/scenario/export_reader.h"
#include "engine/scenario/text_lines.h"

namespace qelvo::scenario {
namespace {

// Role names for lookup both ways; TraceRole::whole has no entry, so trace_role_named never
// returns it.
constexpr std::array<std::pair<std::string_view, TraceRole>, 7> kRoles = {{
    {"accelerometer", TraceRole::accelerometer},
    {"total_acceleration", TraceRole::total_acceleration},
    {"linear_acceleration", TraceRole::linear_acceleration},
    {"gyroscope", TraceRole::gyroscope},
    {"magnetometer", TraceRole::magnetometer},
    {"gravity", TraceRole::gravity},
    {"orientation", TraceRole::orientation},
}};

}  // namespace

std::optional<TraceFormat> trace_format_named(std::string_view name) {
    if (name == "sensor-logger") return TraceFormat::sensor_logger;
    if (name == "phyphox") return TraceFormat::phyphox;
    if (name == "gnss-logger") return TraceFormat::gnss_logger;
    return std::nullopt;
}

std::optional<TraceRole> trace_role_named(std::string_view name) {
    for (const auto& [n, role] : kRoles)
        if (n == name) return role;
    return std::nullopt;
}

std::string_view trace_role_name(TraceRole role) {
    for (const auto& [n, r] : kRoles)
        if (r == role) return n;
    // Any role not in the table, such as whole, is named "whole".
    return "whole";
}

// Native and gnss_logger files are read only as a whole trace, sensor_logger files for any named
// role except linear_acceleration, and phyphox files for four roles.
bool format_reads(TraceFormat format, TraceRole role) {
    switch (format) {
        case TraceFormat::native:
        case TraceFormat::gnss_logger:
            return role == TraceRole::whole;
        case TraceFormat::sensor_logger:
            return role != TraceRole::whole && role != TraceRole::linear_acceleration;
        case TraceFormat::phyphox:
            return role == TraceRole::accelerometer || role == TraceRole::linear_acceleration ||
                   role == TraceRole::gyroscope || role == TraceRole::magnetometer;
    }
    // Reached only by a format value outside the enumerators.
    return false;
}

std::unique_ptr<ExportReader> make_export_reader(const TraceFileKind& kind, size_t budget_bytes,
                                                 size_t line_count) {
    // The GNSS reader takes no line count for sizing its rows.
    if (kind.format == TraceFormat::gnss_logger) return make_gnss_log_reader(budget_bytes);
    return make_csv_export_reader(kind, budget_bytes, line_count);
}

TraceResult parse_trace(std::string_view text, const TraceFileKind& kind, size_t budget_bytes) {
    if (kind.format == TraceFormat::native) return parse_trace(text, budget_bytes);
    // Applies only to export formats here; native text is handed on before this check.
    if (text.size() > kMaxTraceBytes) return Error{"trace is larger than 16 MiB"};
    // The line count is the newlines plus one, for example "a\nb" gives 2; it only sizes the rows.
    TraceParser parser(kind, budget_bytes,
                       static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    // feed's result is not needed: after a refusal finish() returns it.
    parser.feed(text);
    return parser.finish();
}

// The earliest origin becomes the merged origin and each part's times move by its own origin's
// distance from it, for example 2,500,000,000 ns against 1,000,000,000 ns shifts by 1.5 s; parts
// are consumed, and a later part's channel replaces an earlier one's.
Trace merge_traces(std::vector<Trace>&& parts) {
    Trace out;
    if (parts.empty()) return out;
    int64_t origin = std::numeric_limits<int64_t>::max();
    for (const Trace& p : parts) origin = std::min(origin, p.origin_ns);
    out.origin_ns = origin;
    for (Trace& p : parts) {
        // Both origins are counts of nanoseconds >= 0: the difference cannot overflow.
        const double shift = static_cast<double>(p.origin_ns - origin) / 1e9;
        for (size_t c = 0; c < kTraceChannelCount; ++c) {
            TraceSeries& s = p.series[c];
            if (s.empty()) continue;
            for (double& t : s.t) t += shift;
            // Times ascend, so the last row gives the channel's span after the shift.
            out.span_s = std::max(out.span_s, s.t.back());
            out.series[c] = std::move(s);
        }
    }
    return out;
}

}  // namespace qelvo::scenario
