// Inside the trace parser: the readers of export formats (trace_format.h), a line at a time,
// and the rows they fill. Engine-internal; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/result.h"
#include "engine/scenario/trace.h"
#include "engine/scenario/trace_format.h"

namespace qelvo::scenario {

using LineRefusal = std::optional<Error>;

// Most cells a line of an export is split into; a longer motion line is refused.
inline constexpr size_t kMaxExportCells = 64;

// The rows of one trace on a file's clock (nanoseconds): the first row pushed sets the origin;
// a row before it, or one going back in time on its channel, is refused, and so are rows past
// the budget.
class RowSink {
  public:
    explicit RowSink(size_t budget_bytes) : budget_(budget_bytes) {}

    // Sizes `channel` for `rows` rows, as many as the budget leaves room for.
    void reserve(TraceChannel channel, size_t rows);
    // `v` holds the channel's width of values, each finite and within kMaxTraceValue.
    LineRefusal push(TraceChannel channel, int64_t ns, const float* v, size_t line,
                     std::string_view time_field);
    bool empty() const { return !origin_; }
    // The rows, capacity trimmed; origin_ns and span_s set.
    Trace take();

  private:
    size_t budget_;
    size_t used_ = 0;
    std::optional<int64_t> origin_;
    Trace trace_;
};

class ExportReader {
  public:
    virtual ~ExportReader() = default;
    // One line without its newline; `line` counts from 1. A refusal names the line and column.
    virtual LineRefusal line(std::string_view text, size_t line) = 0;
    // After the last line: the trace, or why there is none.
    virtual TraceResult finish() = 0;
};

// For any kind but native. `line_count`: the file's lines when known, else 0.
std::unique_ptr<ExportReader> make_export_reader(const TraceFileKind& kind, size_t budget_bytes,
                                                 size_t line_count);
// The two families behind it: one-sensor CSV files (sensor-logger, phyphox) and the GNSS log.
std::unique_ptr<ExportReader> make_csv_export_reader(const TraceFileKind& kind, size_t budget_bytes,
                                                     size_t line_count);
std::unique_ptr<ExportReader> make_gnss_log_reader(size_t budget_bytes);

// Shared cell helpers: `line` split at `sep` outside double quotes into at most `max` cells,
// each trimmed and unquoted ("" inside quotes is one quote, kept as the two characters since
// no name we read contains one); false when there are more.
bool split_cells(std::string_view line, char sep, std::string_view* cells, size_t max,
                 size_t& count);
// A finite double spelled wholly by `cell`.
std::optional<double> number_cell(std::string_view cell);
// A count of nanoseconds >= 0 spelled wholly by `cell`.
std::optional<int64_t> nanos_cell(std::string_view cell);
// "line L, FIELD: WHAT".
Error refusal_at(size_t line, std::string_view field, std::string_view what);

}  // namespace qelvo::scenario
