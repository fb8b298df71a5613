// One-sensor CSV exports: "Sensor Logger" (time in ns, then z, y, x or a quaternion, by header
// name) and phyphox ("Time (s)" first, then quoted names with units). Columns are found by their
// header names; others are passed over.
#include <array>
#include <cmath>
#include <string_view>

#include "engine/scenario/export_reader.h"

namespace qelvo::scenario {
namespace {

constexpr double kStandardGravity = 9.80665;

// A value column: its header name, or a second spelling of it.
struct Wanted {
    std::string_view name;
    std::string_view other = {};
    // Only the first width_ entries of a Layout are ever matched, so the empty fourth Wanted of a
    // three-axis layout, which would match an empty cell, is never consulted.
    bool matches(std::string_view cell) const {
        return cell == name || (!other.empty() && cell == other);
    }
};

// The channel the rows go to, plus its value columns in the order their values are stored: x, y,
// z, or qx, qy, qz, qw. The order the file gives them in does not matter because they are found by
// name.
struct Layout {
    TraceChannel channel;
    std::array<Wanted, 4> columns;  // the channel's width of them
};

// Any role not listed gets the four quaternion columns on the rotation channel. The app's total
// acceleration goes to the accelerometer channel and its "accelerometer" to linear acceleration.
Layout sensor_logger_layout(TraceRole role) {
    const std::array<Wanted, 4> xyz = {Wanted{"x"}, Wanted{"y"}, Wanted{"z"}, Wanted{}};
    switch (role) {
        case TraceRole::accelerometer:  // the app's "Accelerometer" is without gravity
            return {TraceChannel::linear_acceleration, xyz};
        case TraceRole::total_acceleration:
            return {TraceChannel::accelerometer, xyz};
        case TraceRole::gravity:
            return {TraceChannel::gravity, xyz};
        case TraceRole::gyroscope:
            return {TraceChannel::gyroscope, xyz};
        case TraceRole::magnetometer:
            return {TraceChannel::magnetometer, xyz};
        default:
            return {TraceChannel::rotation,
                    {Wanted{"qx"}, Wanted{"qy"}, Wanted{"qz"}, Wanted{"qw"}}};
    }
}

// Any role other than the three named falls to the magnetometer layout.
Layout phyphox_layout(TraceRole role) {
    switch (role) {
        case TraceRole::accelerometer:
            return {TraceChannel::accelerometer,
                    {Wanted{"Acceleration x (m/s^2)"}, Wanted{"Acceleration y (m/s^2)"},
                     Wanted{"Acceleration z (m/s^2)"}, Wanted{}}};
        case TraceRole::linear_acceleration:
            return {
                TraceChannel::linear_acceleration,
                {Wanted{"Linear Acceleration x (m/s^2)"}, Wanted{"Linear Acceleration y (m/s^2)"},
                 Wanted{"Linear Acceleration z (m/s^2)"}, Wanted{}}};
        case TraceRole::gyroscope:
            return {TraceChannel::gyroscope,
                    {Wanted{"Gyroscope x (rad/s)"}, Wanted{"Gyroscope y (rad/s)"},
                     Wanted{"Gyroscope z (rad/s)"}, Wanted{}}};
        default:  // magnetometer; the micro sign or the Greek mu
            return {TraceChannel::magnetometer,
                    {Wanted{"Magnetic field x (\u00b5T)", "Magnetic field x (\u03bcT)"},
                     Wanted{"Magnetic field y (\u00b5T)", "Magnetic field y (\u03bcT)"},
                     Wanted{"Magnetic field z (\u00b5T)", "Magnetic field z (\u03bcT)"}, Wanted{}}};
    }
}

// The first non-blank line is taken as the header and fixes the cell count (cell_count_) and the
// column positions (time_, index_). Every later non-blank line is a row of that same width, pushed
// into sink_.
class CsvExportReader final : public ExportReader {
  public:
    // The initializers read earlier members (phyphox_ for layout_ and time_name_, layout_ for
    // width_), so they depend on the declaration order of the fields below.
    CsvExportReader(const TraceFileKind& kind, size_t budget, size_t line_count)
        : phyphox_(kind.format == TraceFormat::phyphox),
          layout_(phyphox_ ? phyphox_layout(kind.role) : sensor_logger_layout(kind.role)),
          width_(kTraceChannelWidth[static_cast<size_t>(layout_.channel)]),
          time_name_(phyphox_ ? "Time (s)" : "time"),
          line_count_(line_count),
          sink_(budget) {
        // An iOS export gives acceleration in g, as the acceleration of the device rather than
        // the force on it: lying still face up it reads z = -1, where the platform reads +9.81.
        const bool acceleration = layout_.channel == TraceChannel::accelerometer ||
                                  layout_.channel == TraceChannel::linear_acceleration ||
                                  layout_.channel == TraceChannel::gravity;
        // Only acceleration channels are scaled. Gyroscope, magnetometer and rotation values keep
        // scale_ = 1.
        if (kind.ios && acceleration) scale_ = -kStandardGravity;
    }

    LineRefusal line(std::string_view text, size_t line) override {
        // Lines of only spaces, tabs and carriage returns are skipped, both before the header and
        // among the rows.
        if (text.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
        std::array<std::string_view, kMaxExportCells> cells;
        size_t n = 0;
        if (!split_cells(text, ',', cells.data(), cells.size(), n))
            return refusal_at(line, "", "more than 64 columns");
        // cell_count_ is still 0, so this line is the header. A header with no value columns would
        // be refused there as missing one.
        if (cell_count_ == 0) return header(cells.data(), n, text, line);
        if (n != cell_count_) return refusal_at(line, "", "wrong number of columns");
        int64_t ns = 0;
        if (phyphox_) {
            const std::optional<double> s = number_cell(cells[time_]);
            // Seconds are limited to [0, 1e9], so the nanoseconds stay at most 1e18, inside an
            // int64. For example, 1.5 s becomes llround(1.5e9) = 1500000000 ns.
            if (!s || std::fabs(*s) > 1e9 || *s < 0)
                return refusal_at(line, time_name_, "not a number of seconds in [0, 1e9]");
            ns = static_cast<int64_t>(std::llround(*s * 1e9));
        } else {
            const std::optional<int64_t> t = nanos_cell(cells[time_]);
            if (!t) return refusal_at(line, time_name_, "not a count of nanoseconds");
            ns = *t;
        }
        float v[4] = {};
        // Each value is scaled before the range check. An iOS reading of 200000 g becomes about
        // 1.96e6 m/s² and is refused here, even though the raw number was smaller.
        for (size_t k = 0; k < width_; ++k) {
            const std::string_view name = layout_.columns[k].name;
            const std::optional<double> x = number_cell(cells[index_[k]]);
            if (!x) return refusal_at(line, name, "not a finite number");
            const double scaled = *x * scale_;
            if (std::fabs(scaled) > kMaxTraceValue)
                return refusal_at(line, name, "must lie in [-1000000, 1000000]");
            v[k] = static_cast<float>(scaled);
        }
        // A quaternion whose squared norm is at most 1e-12 (for example all zeros) has no
        // direction to normalize. It is refused under "qw" whichever component is at fault.
        if (width_ == 4) {
            const double norm = static_cast<double>(v[0]) * v[0] +
                                static_cast<double>(v[1]) * v[1] +
                                static_cast<double>(v[2]) * v[2] + static_cast<double>(v[3]) * v[3];
            if (!(norm > 1e-12)) return refusal_at(line, "qw", "not a rotation");
        }
        // The sink refuses rows before the first row, rows going back in time on the channel, and
        // rows past the byte budget.
        return sink_.push(layout_.channel, ns, v, line, time_name_);
    }

    TraceResult finish() override {
        if (cell_count_ == 0) return refusal_at(1, "", "empty trace");
        if (sink_.empty()) return refusal_at(header_line_, "", "a header without rows");
        return sink_.take();
    }

  private:
    // Finds the time column and each value column by exact name. Unmatched columns are ignored,
    // and a value column named twice (in either spelling) is refused.
    LineRefusal header(const std::string_view* cells, size_t n, std::string_view text,
                       size_t line) {
        // A lone cell containing a tab or semicolon means the file used another separator, since a
        // comma split left the whole line in one cell.
        if (n == 1 && text.find_first_of("\t;") != std::string_view::npos)
            return refusal_at(line, "",
                              "separated by tabs or semicolons (a decimal-comma export); only "
                              "comma-separated files with decimal points are read");
        bool have_time = false;
        std::array<bool, 4> found{};
        for (size_t i = 0; i < n; ++i) {
            if (cells[i] == time_name_) {
                // In phyphox the time column must be the first cell. A "Time (s)" at any later
                // index stops the scan, which leaves have_time false if cell 0 was not the time.
                // Columns after that cell also go unscanned. In Sensor Logger files a repeated
                // "time" cell makes the last one win.
                if (phyphox_ && i != 0) break;
                have_time = true;
                time_ = i;
            }
            for (size_t k = 0; k < width_; ++k) {
                if (!layout_.columns[k].matches(cells[i])) continue;
                if (found[k]) return refusal_at(line, cells[i], "named twice");
                found[k] = true;
                index_[k] = i;
            }
        }
        if (!have_time)
            return refusal_at(line, time_name_,
                              phyphox_ ? "missing (it must be the first column)" : "missing");
        for (size_t k = 0; k < width_; ++k)
            if (!found[k]) return refusal_at(line, layout_.columns[k].name, "missing");
        cell_count_ = n;
        header_line_ = line;
        if (line_count_ > line) sink_.reserve(layout_.channel, line_count_ - line);
        return std::nullopt;
    }

    bool phyphox_;
    Layout layout_;
    size_t width_;
    std::string_view time_name_;
    size_t line_count_;
    // -kStandardGravity for iOS acceleration exports, else 1.
    double scale_ = 1.0;
    size_t cell_count_ = 0;  // 0 until the header is read
    size_t header_line_ = 0;
    // Cell index of the time column; index_[k] is the cell index of layout_.columns[k].
    size_t time_ = 0;
    std::array<size_t, 4> index_{};
    RowSink sink_;
};

}  // namespace

// Builds a CsvExportReader for a CSV-family kind. The caller feeds it every line, then calls
// finish once.
std::unique_ptr<ExportReader> make_csv_export_reader(const TraceFileKind& kind, size_t budget_bytes,
                                                     size_t line_count) {
    return std::make_unique<CsvExportReader>(kind, budget_bytes, line_count);
}

}  // namespace qelvo::scenario
