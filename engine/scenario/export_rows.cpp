// The rows an export reader fills, and the cell helpers its readers share.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/scenario/export_reader.h"
#include "engine/scenario/text_lines.h"

namespace qelvo::scenario {
namespace {

// Bytes a row costs: one double time plus the channel's floats. With an 8-byte double and 4-byte
// float, a three-axis row costs 8 + 3×4 = 20 and a quaternion row 24.
size_t row_bytes(TraceChannel c) {
    return sizeof(double) + kTraceChannelWidth[static_cast<size_t>(c)] * sizeof(float);
}

// A string of only spaces, tabs and carriage returns becomes an empty view.
std::string_view trimmed(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

Error refusal_at(size_t line, std::string_view field, std::string_view what) {
    return Error{place(line, field, what)};
}

void RowSink::reserve(TraceChannel channel, size_t rows) {
    // min(used_, budget_) keeps the subtraction from wrapping. For example, a budget of 1000, 0
    // used and 20-byte rows give room = 51.
    const size_t room = (budget_ - std::min(used_, budget_)) / row_bytes(channel) + 1;
    rows = std::min(rows, room);
    TraceSeries& s = trace_.series[static_cast<size_t>(channel)];
    s.t.reserve(rows);
    s.values.reserve(rows * kTraceChannelWidth[static_cast<size_t>(channel)]);
}

LineRefusal RowSink::push(TraceChannel channel, int64_t ns, const float* v, size_t line,
                          std::string_view time_field) {
    // The first row pushed on any channel sets one origin shared by all channels. Times are stored
    // as seconds after it.
    if (!origin_) origin_ = ns;
    if (ns < *origin_) return refusal_at(line, time_field, "before the first row");
    const double t = static_cast<double>(ns - *origin_) / 1e9;
    TraceSeries& s = trace_.series[static_cast<size_t>(channel)];
    // Equal times are accepted; only a strictly earlier time on the same channel is refused.
    if (!s.t.empty() && t < s.t.back()) return refusal_at(line, time_field, "goes back in time");
    // The budget is checked before anything is stored, so a refused row leaves the series
    // unchanged.
    if (used_ + row_bytes(channel) > budget_)
        return refusal_at(line, "", "the traces hold more than 64 MiB of samples");
    used_ += row_bytes(channel);
    if (s.t.size() == s.t.capacity()) {
        // Grown by doubling, but never past the rows the budget leaves room for.
        const size_t room = s.t.size() + (budget_ - used_) / row_bytes(channel) + 1;
        // Growth is at least 16 rows, else double, capped at room. For example, 16 rows held with
        // 3 more rows of budget give room 20, so 20 is reserved rather than 32.
        const size_t rows = std::min(std::max<size_t>(16, 2 * s.t.size()), room);
        s.t.reserve(rows);
        s.values.reserve(rows * kTraceChannelWidth[static_cast<size_t>(channel)]);
    }
    s.t.push_back(t);
    s.values.insert(s.values.end(), v, v + kTraceChannelWidth[static_cast<size_t>(channel)]);
    return std::nullopt;
}

Trace RowSink::take() {
    for (TraceSeries& s : trace_.series) {
        // Memory is trimmed only when it exceeds the size by more than an eighth, which avoids a
        // reallocation for small slack.
        if (s.t.capacity() > s.t.size() + s.t.size() / 8) s.t.shrink_to_fit();
        if (s.values.capacity() > s.values.size() + s.values.size() / 8) s.values.shrink_to_fit();
        // span_s is the latest time across all channels. origin_ns is 0 when no row was pushed.
        if (!s.empty()) trace_.span_s = std::max(trace_.span_s, s.t.back());
    }
    trace_.origin_ns = origin_.value_or(0);
    return std::move(trace_);
}

// The loop runs one past the end so the last cell is emitted. An empty line yields one empty cell,
// and a separator inside quotes does not split. For example, a,"b,c" gives the cells a and b,c.
// With max 64, a 65th cell returns false.
bool split_cells(std::string_view line, char sep, std::string_view* cells, size_t max,
                 size_t& count) {
    count = 0;
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] == '"') quoted = !quoted;
        if (i < line.size() && (quoted || line[i] != sep)) continue;
        if (count == max) return false;
        std::string_view cell = trimmed(line.substr(start, i - start));
        if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
            cell = cell.substr(1, cell.size() - 2);
        cells[count++] = cell;
        start = i + 1;
    }
    return true;
}

// from_chars refuses leading whitespace and a leading '+'. It accepts "inf" and "nan", which
// isfinite then refuses. Trailing characters are refused because r.ptr must reach the end.
std::optional<double> number_cell(std::string_view cell) {
    double v = 0.0;
    const auto r = std::from_chars(cell.data(), cell.data() + cell.size(), v);
    if (cell.empty() || r.ec != std::errc{} || r.ptr != cell.data() + cell.size() ||
        !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Integers only: "1.5" is refused because ".5" is left over. A value too large for int64 fails
// with result_out_of_range.
std::optional<int64_t> nanos_cell(std::string_view cell) {
    int64_t ns = 0;
    const auto r = std::from_chars(cell.data(), cell.data() + cell.size(), ns);
    if (cell.empty() || r.ec != std::errc{} || r.ptr != cell.data() + cell.size() || ns < 0)
        return std::nullopt;
    return ns;
}

}  // namespace qelvo::scenario
