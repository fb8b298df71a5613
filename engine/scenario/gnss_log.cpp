// The GNSS Logger text log: '#' lines (some of them a prefix's column names), then lines led by
// a prefix. UncalAccel, UncalGyro, UncalMag and OrientationDeg are read on the boot clock
// (elapsedRealtimeNanos); every other line is passed over unread.
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

#include "engine/scenario/export_reader.h"
#include "engine/scenario/orientation.h"

namespace qelvo::scenario {
namespace {

// The boot-clock column that every recognised row is stamped from.
constexpr std::string_view kTimeName = "elapsedRealtimeNanos";
// Marks a column that the header does not name.
constexpr size_t kNone = static_cast<size_t>(-1);

// One recognised line type: its leading tag, the channel its rows feed, and the header names of
// its three values and of its optional three biases.
struct Prefix {
    std::string_view tag;
    TraceChannel channel;
    std::array<std::string_view, 3> values;
    std::array<std::string_view, 3> bias;  // subtracted when present; empty names: none
};

// A prefix's index in this table also indexes GnssLogReader::columns_. OrientationDeg has no bias
// names, so its bias array holds empty views.
constexpr std::array<Prefix, 4> kPrefixes = {{
    {"UncalAccel",
     TraceChannel::accelerometer,
     {"UncalAccelXMps2", "UncalAccelYMps2", "UncalAccelZMps2"},
     {"BiasXMps2", "BiasYMps2", "BiasZMps2"}},
    {"UncalGyro",
     TraceChannel::gyroscope,
     {"UncalGyroXRadPerSec", "UncalGyroYRadPerSec", "UncalGyroZRadPerSec"},
     {"DriftXRadPerSec", "DriftYRadPerSec", "DriftZRadPerSec"}},
    {"UncalMag",
     TraceChannel::magnetometer,
     {"UncalMagXMicroT", "UncalMagYMicroT", "UncalMagZMicroT"},
     {"BiasXMicroT", "BiasYMicroT", "BiasZMicroT"}},
    {"OrientationDeg", TraceChannel::rotation, {"yawDeg", "rollDeg", "pitchDeg"}, {}},
}};

// Where a prefix's columns stand. Until its header is seen: the prefix, utcTimeMillis, the
// time, three values, then three biases when the line has them.
struct Columns {
    size_t time = 2;
    std::array<size_t, 3> values = {3, 4, 5};
    std::array<size_t, 3> bias = {6, 7, 8};
    // When it is non-zero, data() requires every row of this prefix to have exactly this many
    // cells.
    size_t count = 0;  // the header's number of columns; 0 without a header
};

// The first comma-separated cell, trimmed of spaces, tabs and CR; empty when it is blank. For
// example, " UncalGyro ,1,2" gives "UncalGyro".
std::string_view first_cell(std::string_view text) {
    const std::string_view head = text.substr(0, text.find(','));
    const size_t b = head.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    return head.substr(b, head.find_last_not_of(" \t\r") - b + 1);
}

// Writes index only on a match and leaves it untouched otherwise.
const Prefix* prefix_of(std::string_view tag, size_t& index) {
    for (size_t i = 0; i < kPrefixes.size(); ++i) {
        if (kPrefixes[i].tag == tag) {
            index = i;
            return &kPrefixes[i];
        }
    }
    return nullptr;
}

class GnssLogReader final : public ExportReader {
  public:
    explicit GnssLogReader(size_t budget) : sink_(budget) {}

    // A '#' line whose first cell (after the hash) is a known tag is that prefix's header; an
    // unmarked line led by a known tag is a row. Blank lines, other records and remarks all return
    // no refusal.
    LineRefusal line(std::string_view text, size_t line) override {
        const size_t first = text.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) return std::nullopt;
        text.remove_prefix(first);
        // Cannot be empty here: the line held a non-blank character.
        const bool comment = text.front() == '#';
        if (comment) text.remove_prefix(1);
        size_t index = 0;
        const Prefix* prefix = prefix_of(first_cell(text), index);
        if (prefix == nullptr) return std::nullopt;  // another record or a remark
        std::array<std::string_view, kMaxExportCells> cells;
        size_t n = 0;
        if (!split_cells(text, ',', cells.data(), cells.size(), n))
            return refusal_at(line, "", "more than 64 columns");
        if (comment) return header(*prefix, columns_[index], cells.data(), n, line);
        return data(*prefix, columns_[index], cells.data(), n, line);
    }

    TraceResult finish() override {
        if (sink_.empty())
            return refusal_at(1, "", "no UncalAccel, UncalGyro, UncalMag or OrientationDeg line");
        return sink_.take();
    }

  private:
    // Columns are found by name, so they may come in any order. Cell 0 is skipped because it holds
    // the tag. The new layout is assigned only after every required name is found, so a refused
    // header leaves the earlier layout in place.
    static LineRefusal header(const Prefix& p, Columns& c, const std::string_view* cells, size_t n,
                              size_t line) {
        Columns got;
        got.count = n;
        const auto find = [&](std::string_view name) {
            for (size_t i = 1; i < n; ++i)
                if (cells[i] == name) return i;
            return kNone;
        };
        got.time = find(kTimeName);
        if (got.time == kNone) return refusal_at(line, kTimeName, "missing from the header");
        for (size_t k = 0; k < 3; ++k) {
            got.values[k] = find(p.values[k]);
            if (got.values[k] == kNone)
                return refusal_at(line, p.values[k], "missing from the header");
            // An empty bias name (OrientationDeg) resolves to kNone without a search.
            got.bias[k] = p.bias[k].empty() ? kNone : find(p.bias[k]);
        }
        // A bias is subtracted only when all three are named.
        if (got.bias[0] == kNone || got.bias[1] == kNone || got.bias[2] == kNone)
            got.bias = {kNone, kNone, kNone};
        c = got;
        return std::nullopt;
    }

    // Columns come from the latest header for this prefix, or from the default positions when no
    // header has been seen.
    LineRefusal data(const Prefix& p, const Columns& c, const std::string_view* cells, size_t n,
                     size_t line) {
        // The column count is checked only once a header has been seen.
        if (c.count != 0 && n != c.count)
            return refusal_at(line, p.tag, "wrong number of columns for its header");
        if (c.time >= n) return refusal_at(line, kTimeName, "missing");
        const std::optional<int64_t> ns = nanos_cell(cells[c.time]);
        if (!ns) return refusal_at(line, kTimeName, "not a count of nanoseconds");
        // The biases are taken off when the line has all three.
        const bool with_bias =
            !p.bias[0].empty() && c.bias[0] < n && c.bias[1] < n && c.bias[2] < n;
        double v[3] = {};
        for (size_t k = 0; k < 3; ++k) {
            if (c.values[k] >= n) return refusal_at(line, p.values[k], "missing");
            const std::optional<double> x = number_cell(cells[c.values[k]]);
            // Each raw value, and later its difference from the bias, must stay within
            // kMaxTraceValue in magnitude.
            if (!x || std::fabs(*x) > kMaxTraceValue)
                return refusal_at(line, p.values[k], "not a number in [-1000000, 1000000]");
            v[k] = *x;
            if (!with_bias) continue;
            const std::optional<double> bias = number_cell(cells[c.bias[k]]);
            if (!bias || std::fabs(*bias) > kMaxTraceValue)
                return refusal_at(line, p.bias[k], "not a number in [-1000000, 1000000]");
            v[k] -= *bias;
            if (std::fabs(v[k]) > kMaxTraceValue)
                return refusal_at(line, p.bias[k], "leaves a value beyond 1000000");
        }
        float out[4] = {};
        if (p.channel == TraceChannel::rotation) {
            constexpr double kDeg = std::numbers::pi / 180.0;
            // Read as the platform's orientation angles: azimuth (yaw), then roll, then pitch.
            const Quat q = quat_of(Pose{v[0] * kDeg, v[2] * kDeg, v[1] * kDeg});
            // Rotation rows carry the quaternion as x, y, z, w; the other channels leave out[3] at
            // zero.
            out[0] = static_cast<float>(q.x);
            out[1] = static_cast<float>(q.y);
            out[2] = static_cast<float>(q.z);
            out[3] = static_cast<float>(q.w);
        } else {
            for (size_t k = 0; k < 3; ++k) out[k] = static_cast<float>(v[k]);
        }
        // Whatever the sink returns (it was built with the byte budget) becomes this line's
        // result.
        return sink_.push(p.channel, *ns, out, line, kTimeName);
    }

    // One layout per prefix, indexed like kPrefixes; each starts with the default positions and a
    // count of 0.
    std::array<Columns, kPrefixes.size()> columns_{};
    RowSink sink_;
};

}  // namespace

// The byte budget goes straight to the reader's row sink.
std::unique_ptr<ExportReader> make_gnss_log_reader(size_t budget_bytes) {
    return std::make_unique<GnssLogReader>(budget_bytes);
}

}  // namespace qelvo::scenario
