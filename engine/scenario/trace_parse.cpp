// Parsers of the two trace formats, and the lookup of a value at a time.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/scenario/export_reader.h"
#include "engine/scenario/json_lines.h"
#include "engine/scenario/record_format.h"
#include "engine/scenario/text_lines.h"
#include "engine/scenario/trace.h"
#include "engine/scenario/trace_format.h"
#include "engine/sensor_table.h"

namespace qelvo::scenario {
namespace {

using nlohmann::json;

// The refusal every check returns: place builds its text from the line number, the offending field
// (empty for the whole line) and the complaint.
Error error_at(size_t line, std::string_view field, std::string_view what) {
    return Error{place(line, field, what)};
}

// True only for a finite double that also fits a float's range, so the later cast to float cannot
// give infinity; 1e39, for example, is finite as a double but refused.
bool finite_float(double d) {
    return std::isfinite(d) &&
           std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max());
}

// Message for a value whose magnitude passes kMaxTraceValue; the record and CSV parsers both use
// it.
constexpr const char* kValueRange = "must lie in [-1000000, 1000000]";

// The channel that carries a sensor's value; both rotation vectors feed the one rotation.
constexpr TraceChannel channel_of(SensorValue value) {
    switch (value) {
        case SensorValue::accel:
            return TraceChannel::accelerometer;
        case SensorValue::gyro:
            return TraceChannel::gyroscope;
        case SensorValue::mag:
            return TraceChannel::magnetometer;
        case SensorValue::gravity:
            return TraceChannel::gravity;
        case SensorValue::linear_accel:
            return TraceChannel::linear_acceleration;
        case SensorValue::rotation_vector:
        case SensorValue::game_rotation_vector:
            return TraceChannel::rotation;
        case SensorValue::light:
            return TraceChannel::light;
    }
    return TraceChannel::light;  // unreachable: every SensorValue is named above
}

// The table's sensor `handle`, or null for a handle the table lacks.
const SensorSpec* sensor_of_handle(int64_t handle) {
    // Handles outside the int32 range are refused before the cast, so a handle of 2^32 + 1 cannot
    // wrap onto handle 1.
    if (handle < INT32_MIN || handle > INT32_MAX) return nullptr;
    return find_sensor(static_cast<int32_t>(handle));
}

// Whether a record line's "sensorType" names a type the described device lacks: a line of a
// device profile's further sensors (an uncalibrated twin, pressure, the steps, ...), or a meta
// event (type 0) of one, which plays no part in the motion.
bool profile_only_line(const json& doc) {
    // A missing or non-integer sensorType gives false, so the caller refuses such a line as not a
    // sensor of this device.
    const auto type = doc.find("sensorType");
    if (type == doc.end() || !type->is_number_integer()) return false;
    const int64_t t = type->get<int64_t>();
    // True only when no table entry has this type number; a line whose type is in the table but
    // whose handle is not is still refused.
    return std::none_of(kSensors.begin(), kSensors.end(), [t](const SensorSpec& s) {
        return static_cast<int64_t>(s.type) == t;
    });
}

// The squared length is summed in double. Only a quaternion of squared length at most 1e-12 is
// refused, since it has no direction to normalise to; any other length passes, and rows are not
// normalised here.
bool quaternion_ok(const float* q) {
    const double n = static_cast<double>(q[0]) * q[0] + static_cast<double>(q[1]) * q[1] +
                     static_cast<double>(q[2]) * q[2] + static_cast<double>(q[3]) * q[3];
    return n > 1e-12;
}

// Budget cost of one row: one double time plus `width` floats. A vec3 row costs 8 + 3·4 = 20 bytes
// and a quaternion row costs 24.
size_t row_bytes(size_t width) { return sizeof(double) + width * sizeof(float); }

// Capacity beyond an eighth of the size is given back (one series copied at a time).
void shrink(TraceSeries& s) {
    // With 800 rows, a capacity above 900 is trimmed and a capacity of 900 or less is kept.
    if (s.t.capacity() > s.t.size() + s.t.size() / 8) s.t.shrink_to_fit();
    if (s.values.capacity() > s.values.size() + s.values.size() / 8) s.values.shrink_to_fit();
}

// One accepted CSV column: its header name, the channel it feeds and the component within that
// channel's row.
struct CsvColumn {
    std::string_view name;
    TraceChannel channel;
    size_t index;
};

// Every header name the CSV accepts. State::columns stores pointers into this table, and
// csv_header compares those pointers to find duplicates.
constexpr CsvColumn kCsvColumns[] = {
    {"ax", TraceChannel::accelerometer, 0},
    {"ay", TraceChannel::accelerometer, 1},
    {"az", TraceChannel::accelerometer, 2},
    {"gx", TraceChannel::gyroscope, 0},
    {"gy", TraceChannel::gyroscope, 1},
    {"gz", TraceChannel::gyroscope, 2},
    {"mx", TraceChannel::magnetometer, 0},
    {"my", TraceChannel::magnetometer, 1},
    {"mz", TraceChannel::magnetometer, 2},
    {"gravx", TraceChannel::gravity, 0},
    {"gravy", TraceChannel::gravity, 1},
    {"gravz", TraceChannel::gravity, 2},
    {"linx", TraceChannel::linear_acceleration, 0},
    {"liny", TraceChannel::linear_acceleration, 1},
    {"linz", TraceChannel::linear_acceleration, 2},
    {"qx", TraceChannel::rotation, 0},
    {"qy", TraceChannel::rotation, 1},
    {"qz", TraceChannel::rotation, 2},
    {"qw", TraceChannel::rotation, 3},
    {"light", TraceChannel::light, 0},
};
// A time cell plus at most one of each known column. Any line with more cells cannot be valid, so
// split stops there.
constexpr size_t kMaxCells = 1 + std::size(kCsvColumns);

// Strips spaces, tabs and carriage returns from both ends; an all-blank string gives an empty
// view.
std::string_view trimmed(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits `line` at commas into `cells`; false when it has more than `max` cells.
bool split(std::string_view line, std::string_view* cells, size_t max, size_t& count) {
    count = 0;
    size_t pos = 0;
    while (true) {
        const size_t comma = line.find(',', pos);
        // The check comes before the store. A line with exactly `max` cells succeeds, and one with
        // max + 1 returns false without writing past `cells`.
        if (count == max) return false;
        cells[count++] =
            trimmed(line.substr(pos, comma == std::string_view::npos ? line.npos : comma - pos));
        if (comma == std::string_view::npos) return true;
        pos = comma + 1;
    }
}

}  // namespace

// Counts by size, not capacity: 8 bytes per time and 4 per value, the same measure push_row
// charges against the budget.
size_t Trace::sample_bytes() const {
    size_t n = 0;
    for (const TraceSeries& s : series)
        n += s.t.size() * sizeof(double) + s.values.size() * sizeof(float);
    return n;
}

// Everything TraceParser keeps between calls. feed cuts pieces into lines and calls line. line
// either hands every line to an export reader or picks the native format on the first non-blank
// line and routes each line to record_line or csv_line. finish turns the series into a Trace or
// returns the first refusal.
struct TraceParser::State {
    enum class Format { unknown, record, csv };
    using Refusal = std::optional<Error>;

    // Ceiling on the sample bytes of the whole trace; push_row charges each row against it through
    // `used`.
    size_t budget;
    // The number of lines the caller expects; csv_header uses it to reserve series capacity once.
    size_t line_count;
    size_t used = 0;
    // One-based number of the current line, counting blank and comment lines too, so errors name
    // the file's own line.
    size_t line_no = 0;
    // Set by the first non-blank line and fixed afterwards.
    Format format = Format::unknown;
    std::string carry;  // a line cut by the end of a piece
    // The first error. Once it is set, feed stops and finish returns it.
    Refusal refusal;
    std::unique_ptr<ExportReader> exported;  // an export format's reader, else null
    Trace trace;
    // Record file: game rotation vector rows, used only when there is no rotation vector.
    TraceSeries game;
    // Time of the first event or t_ns row; every later time is stored as seconds after it.
    std::optional<int64_t> origin_ns;
    // True until the record file's first non-blank line, which must be the header, has been read.
    bool header = true;
    // CSV.
    const CsvColumn* columns[kMaxCells] = {};
    // Cells per CSV line. It stays zero until the header is read, which is how csv_line tells the
    // header from data.
    size_t column_count = 0;
    bool nanoseconds = false;
    // First t value in seconds; later t values are stored relative to it.
    std::optional<double> origin_s;

    // Appends a row within the budget; times of one channel never go back.
    Refusal push_row(TraceSeries& s, double t, const float* v, size_t width,
                     std::string_view time_field) {
        // Equal times are allowed; only a time strictly earlier than this series' last is refused.
        // Each channel is checked on its own, so channels may interleave.
        if (!s.t.empty() && t < s.t.back())
            return error_at(line_no, time_field, "goes back in time");
        // Checked before appending, so a refused row leaves `used` and the series unchanged.
        if (used + row_bytes(width) > budget)
            return error_at(line_no, "", "the traces hold more than 64 MiB of samples");
        used += row_bytes(width);
        s.t.push_back(t);
        s.values.insert(s.values.end(), v, v + width);
        return std::nullopt;
    }

    Refusal line(std::string_view text) {
        // Counted before any check, so every refusal names this line.
        ++line_no;
        // A line that lies wholly within one piece reaches here without feed's length check, so
        // the limit is applied here too.
        if (text.size() > kMaxTraceLineBytes)
            return error_at(line_no, "", "longer than 65536 bytes");
        // An export reader takes every line, blank or not, and produces its own refusals.
        if (exported) return exported->line(text, line_no);
        if (format == Format::unknown) {
            // Blank lines before any content leave the format undecided. Then the first non-blank
            // character decides it: '{' means a record file, anything else means CSV.
            const size_t first = text.find_first_not_of(" \t\r");
            if (first == std::string_view::npos) return std::nullopt;
            format = text[first] == '{' ? Format::record : Format::csv;
        }
        return format == Format::record ? record_line(text) : csv_line(text);
    }

    Refusal record_line(std::string_view text) {
        // Blank lines are skipped anywhere in a record file, before the header included.
        if (text.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
        size_t deep = 0;
        if (too_deep(text, deep)) return error_at(line_no, "", "nested too deeply");
        const Result<json> doc = parse_json(text);
        if (!doc || !doc->is_object()) return error_at(line_no, "", "not a JSON object");
        // The header only has to contain the pump-start key; its other keys go unchecked, and it
        // adds no samples.
        if (header) {
            header = false;
            if (!doc->contains(record::kPumpStartNs))
                return error_at(line_no, "", "the first line is not a record header");
            return std::nullopt;
        }
        // Every key of an event must be one of record::kEventKeys; any other key refuses the line.
        for (const auto& [key, value] : doc->items()) {
            if (std::find(record::kEventKeys.begin(), record::kEventKeys.end(), key) ==
                record::kEventKeys.end())
                return error_at(line_no, key, "unknown key");
        }
        const auto ts = doc->find("timestamp");
        // Accepts only integers in [0, INT64_MAX]. An unsigned value above INT64_MAX is caught
        // before get<int64_t> could turn it negative.
        if (ts == doc->end() || !ts->is_number_integer() ||
            (ts->is_number_unsigned() && ts->get<uint64_t>() > INT64_MAX) || ts->get<int64_t>() < 0)
            return error_at(line_no, "timestamp", "missing or not a count of nanoseconds");
        const auto handle = doc->find("sensorHandle");
        if (handle == doc->end() || !handle->is_number_integer())
            return error_at(line_no, "sensorHandle", "missing or not an integer");
        const SensorSpec* sensor = sensor_of_handle(handle->get<int64_t>());
        // A recording of a served profile holds its further sensors too: skipped, not refused.
        if (sensor == nullptr && profile_only_line(*doc)) return std::nullopt;
        if (sensor == nullptr)
            return error_at(line_no, "sensorHandle", "not a sensor of this device");
        const TraceChannel channel = channel_of(sensor->value);
        // The width comes from the channel, so both rotation vector kinds read four values; array
        // entries past the width are ignored.
        const size_t width = kTraceChannelWidth[static_cast<size_t>(channel)];
        const auto values = doc->find("values");
        if (values == doc->end() || !values->is_array() || values->size() < width)
            return error_at(line_no, "values", "missing or too short");
        float v[4] = {};
        for (size_t k = 0; k < width; ++k) {
            const json& x = (*values)[k];
            if (!x.is_number() || !finite_float(x.get<double>()))
                return error_at(line_no, "values", "not a finite number");
            if (std::fabs(x.get<double>()) > kMaxTraceValue)
                return error_at(line_no, "values", kValueRange);
            v[k] = static_cast<float>(x.get<double>());
        }
        if (channel == TraceChannel::rotation && !quaternion_ok(v))
            return error_at(line_no, "values", "not a rotation");
        const int64_t stamp = ts->get<int64_t>();
        // The first event sets the origin, and an earlier stamp on any later line is refused, so
        // no stored time is negative. For example, an origin of 1000000000 and a stamp of
        // 1250000000 give t = 0.25 s.
        if (!origin_ns) origin_ns = stamp;
        if (stamp < *origin_ns) return error_at(line_no, "timestamp", "before the first event");
        const double t = static_cast<double>(stamp - *origin_ns) / 1e9;
        // Game rotation rows go to a side series, so the two rotation kinds never mix in one
        // series.
        TraceSeries& series = sensor->value == SensorValue::game_rotation_vector
                                  ? game
                                  : trace.series[static_cast<size_t>(channel)];
        return push_row(series, t, v, width, "timestamp");
    }

    Refusal csv_header(const std::string_view* cells, size_t n) {
        // The first cell picks the time unit. Names are matched exactly after trimming, so "T" or
        // "time" is refused.
        if (cells[0] == "t_ns")
            nanoseconds = true;
        else if (cells[0] != "t")
            return error_at(line_no, cells[0], "the first column must be t or t_ns");
        // Number of named columns per channel.
        std::array<size_t, kTraceChannelCount> seen{};
        for (size_t i = 1; i < n; ++i) {
            const auto it = std::find_if(std::begin(kCsvColumns), std::end(kCsvColumns),
                                         [&](const CsvColumn& c) { return c.name == cells[i]; });
            if (it == std::end(kCsvColumns)) return error_at(line_no, cells[i], "unknown column");
            // A name is a duplicate when its table pointer is already stored, so "ax,ax" is
            // refused at the second ax.
            for (size_t j = 1; j < i; ++j)
                if (columns[j] == it) return error_at(line_no, cells[i], "named twice");
            columns[i] = it;
            ++seen[static_cast<size_t>(it->channel)];
        }
        // A channel must be named fully or not at all. ax and ay without az count 2 against a
        // width of 3, and the refusal names the channel's first table column.
        for (const CsvColumn& c : kCsvColumns) {
            const size_t got = seen[static_cast<size_t>(c.channel)];
            if (got != 0 && got != kTraceChannelWidth[static_cast<size_t>(c.channel)])
                return error_at(line_no, c.name, "its sensor's other columns are missing");
        }
        column_count = n;
        // Every later line is at most one row of each channel named: sized once, within budget.
        size_t per_row = 0;
        for (size_t c = 0; c < kTraceChannelCount; ++c)
            if (seen[c] != 0) per_row += row_bytes(kTraceChannelWidth[c]);
        // The guard keeps line_count - line_no from wrapping. The reservation takes the lines
        // left, capped at one more than the remaining budget holds. With 1000 lines left, 10000
        // bytes free and only the accelerometer named (20 bytes per row), each named series
        // reserves 501 rows.
        if (per_row != 0 && line_count > line_no) {
            const size_t rows = std::min(line_count - line_no, (budget - used) / per_row + 1);
            for (size_t c = 0; c < kTraceChannelCount; ++c) {
                if (seen[c] == 0) continue;
                trace.series[c].t.reserve(rows);
                trace.series[c].values.reserve(rows * kTraceChannelWidth[c]);
            }
        }
        return std::nullopt;
    }

    Refusal csv_line(std::string_view raw) {
        const std::string_view text = trimmed(raw);
        // Blank lines and lines starting with # are skipped, before the header and after it.
        if (text.empty() || text.front() == '#') return std::nullopt;
        std::string_view cells[kMaxCells];
        size_t n = 0;
        if (!split(text, cells, kMaxCells, n)) return error_at(line_no, "", "too many columns");
        // The first line that is kept is the header.
        if (column_count == 0) return csv_header(cells, n);
        if (n != column_count) return error_at(line_no, "", "wrong number of columns");
        double t = 0.0;
        if (nanoseconds) {
            int64_t ns = 0;
            // The whole cell must parse as an integer. A fraction such as "1.5" stops early and is
            // refused, and so is a negative count.
            const auto r = std::from_chars(cells[0].data(), cells[0].data() + cells[0].size(), ns);
            if (r.ec != std::errc{} || r.ptr != cells[0].data() + cells[0].size() || ns < 0)
                return error_at(line_no, "t_ns", "not a count of nanoseconds");
            if (!origin_ns) origin_ns = ns;
            if (ns < *origin_ns) return error_at(line_no, "t_ns", "before the first row");
            t = static_cast<double>(ns - *origin_ns) / 1e9;
        } else {
            double s = 0.0;
            // from_chars also accepts forms like 1e3; infinities, NaN and times beyond ±1e9 s are
            // refused.
            const auto r = std::from_chars(cells[0].data(), cells[0].data() + cells[0].size(), s);
            if (r.ec != std::errc{} || r.ptr != cells[0].data() + cells[0].size() ||
                !std::isfinite(s) || std::fabs(s) > 1e9)
                return error_at(line_no, "t", "not a finite number of seconds");
            if (!origin_s) origin_s = s;
            if (s < *origin_s) return error_at(line_no, "t", "before the first row");
            // Stored relative to the first row: t values 100.0 and 100.5 become 0 and 0.5.
            t = s - *origin_s;
        }
        std::array<std::array<float, 4>, kTraceChannelCount> row{};
        std::array<bool, kTraceChannelCount> present{};
        for (size_t i = 1; i < n; ++i) {
            double v = 0.0;
            const auto r = std::from_chars(cells[i].data(), cells[i].data() + cells[i].size(), v);
            if (r.ec != std::errc{} || r.ptr != cells[i].data() + cells[i].size() ||
                !finite_float(v))
                return error_at(line_no, columns[i]->name, "not a finite number");
            if (std::fabs(v) > kMaxTraceValue)
                return error_at(line_no, columns[i]->name, kValueRange);
            const size_t c = static_cast<size_t>(columns[i]->channel);
            row[c][columns[i]->index] = static_cast<float>(v);
            present[c] = true;
        }
        // Each channel that has any column gets one row per line, pushed in channel-index order,
        // all with the line's time.
        for (size_t c = 0; c < kTraceChannelCount; ++c) {
            if (!present[c]) continue;
            // The refusal names qw whichever component left the quaternion without length.
            if (c == static_cast<size_t>(TraceChannel::rotation) && !quaternion_ok(row[c].data()))
                return error_at(line_no, "qw", "not a rotation");
            if (Refusal r = push_row(trace.series[c], t, row[c].data(), kTraceChannelWidth[c],
                                     nanoseconds ? "t_ns" : "t"))
                return r;
        }
        return std::nullopt;
    }

    TraceResult finish() {
        // The first refusal comes before everything else; an export reader builds its own result.
        if (refusal) return *refusal;
        if (exported) return exported->finish();
        // A file with no non-blank line, or a CSV with no header line, is an empty trace. A header
        // followed by no rows is not empty and gives empty series.
        if (format == Format::unknown) return Error{"line 1: empty trace"};
        if (format == Format::record) {
            if (header) return Error{"line 1: empty trace"};
            auto& rotation = trace.series[static_cast<size_t>(TraceChannel::rotation)];
            // The game rotation series stands in only when the rotation vector gave no rows.
            if (rotation.empty()) rotation = std::move(game);
            // Reset either way, so its memory is not held once the choice is made.
            game = TraceSeries{};
        } else if (column_count == 0) {
            return Error{"line 1: empty trace"};
        }
        for (TraceSeries& s : trace.series) {
            shrink(s);
            // The span is the latest last time over all channels: an accelerometer ending at 9.98
            // s and a gyroscope ending at 10.0 s give 10.0.
            if (!s.empty()) trace.span_s = std::max(trace.span_s, s.t.back());
        }
        return std::move(trace);
    }
};

TraceParser::TraceParser(size_t budget_bytes, size_t line_count)
    : state_(std::make_unique<State>()) {
    state_->budget = budget_bytes;
    state_->line_count = line_count;
}

// A non-native kind makes an export reader that takes every line, and the native fields of State
// then go unused.
TraceParser::TraceParser(const TraceFileKind& kind, size_t budget_bytes, size_t line_count)
    : TraceParser(budget_bytes, line_count) {
    if (kind.format != TraceFormat::native)
        state_->exported = make_export_reader(kind, budget_bytes, line_count);
}

TraceParser::~TraceParser() = default;

// Text may arrive in pieces of any size. The result is false once any line has been refused, and
// later calls then do nothing.
bool TraceParser::feed(std::string_view piece) {
    State& st = *state_;
    while (!st.refusal && !piece.empty()) {
        const size_t nl = piece.find('\n');
        const std::string_view head = piece.substr(0, nl);
        if (nl == std::string_view::npos) {
            // Cut by the piece's end: kept, up to one byte past the longest line.
            const size_t room =
                kMaxTraceLineBytes + 1 - std::min(st.carry.size(), kMaxTraceLineBytes + 1);
            st.carry.append(head.substr(0, room));
            // Keeping one byte past the limit is enough to know the line is too long without
            // holding more of it.
            if (st.carry.size() > kMaxTraceLineBytes) {
                // line_no + 1, because the cut line has not been counted yet.
                st.refusal = error_at(st.line_no + 1, "", "longer than 65536 bytes");
            }
            break;
        }
        // A line wholly inside this piece is parsed straight from it, with no copy.
        if (st.carry.empty()) {
            st.refusal = st.line(head);
        } else {
            // A line joined from pieces is checked against the limit before it is built.
            if (st.carry.size() + head.size() > kMaxTraceLineBytes) {
                st.refusal = error_at(st.line_no + 1, "", "longer than 65536 bytes");
                break;
            }
            st.carry.append(head);
            st.refusal = st.line(st.carry);
            st.carry.clear();
        }
        // Drops the newline; a '\r' before it stays in the line, and the parsers' trimming deals
        // with it.
        piece.remove_prefix(nl + 1);
    }
    return !st.refusal;
}

TraceResult TraceParser::finish() {
    State& st = *state_;
    // A last line with no newline is parsed here, before State::finish builds the result.
    if (!st.refusal && !st.carry.empty()) {
        st.refusal = st.line(st.carry);
        // Assigned a fresh string so the buffer is released, not just emptied.
        st.carry = std::string();
    }
    return st.finish();
}

TraceResult parse_trace(std::string_view text, size_t budget_bytes) {
    // The size cap is checked before any parsing, and the newline count plus one is the line count
    // csv_header reserves by.
    if (text.size() > kMaxTraceBytes) return Error{"trace is larger than 16 MiB"};
    TraceParser parser(budget_bytes,
                       static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    parser.feed(text);
    return parser.finish();
}

// Writes channel c's value at time t into `out`. Before the first row, after the last row, or when
// linear is false, it copies the latest row at or before t (the first row if t precedes it).
// Between two rows it blends them. An empty channel leaves `out` untouched.
void trace_value(const Trace& trace, TraceChannel c, double t, bool linear, float* out) {
    const size_t width = kTraceChannelWidth[static_cast<size_t>(c)];
    const TraceSeries& s = trace.at(c);
    if (s.empty()) return;
    // First row after t.
    const auto after = std::upper_bound(s.t.begin(), s.t.end(), t);
    const size_t hi = static_cast<size_t>(after - s.t.begin());
    // With row times 0, 1 and 2, t = 5 gives hi = 3, the size, and the last row is held; t = -1
    // gives hi = 0 and the first row.
    if (hi == 0 || hi == s.t.size() || !linear) {
        const size_t row = hi == 0 ? 0 : hi - 1;
        std::copy_n(s.values.begin() + static_cast<long>(row * width), width, out);
        return;
    }
    const size_t lo = hi - 1;
    const double span = s.t[hi] - s.t[lo];
    // w runs from 0 at the earlier row to 1 at the later one: t = 0.25 between rows at 0 and 1
    // gives w = 0.25.
    const double w = span > 0.0 ? (t - s.t[lo]) / span : 0.0;
    const float* a = &s.values[lo * width];
    const float* b = &s.values[hi * width];
    double sign = 1.0;
    // q and -q are the same rotation. Flipping b when the dot product is negative blends along the
    // shorter arc instead of passing near zero length.
    if (c == TraceChannel::rotation) {
        double dot = 0.0;
        for (size_t k = 0; k < 4; ++k) dot += static_cast<double>(a[k]) * b[k];
        if (dot < 0.0) sign = -1.0;  // the shorter way round
    }
    double v[4] = {};
    double norm = 0.0;
    for (size_t k = 0; k < width; ++k) {
        v[k] = static_cast<double>(a[k]) * (1.0 - w) + sign * static_cast<double>(b[k]) * w;
        norm += v[k] * v[k];
    }
    // Only a blended quaternion is scaled back to unit length; vectors and light keep the plain
    // linear blend.
    const double scale = c == TraceChannel::rotation && norm > 0.0 ? 1.0 / std::sqrt(norm) : 1.0;
    for (size_t k = 0; k < width; ++k) out[k] = static_cast<float>(v[k] * scale);
}

}  // namespace qelvo::scenario
