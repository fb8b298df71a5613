/*
 * Turns batches of sensor events into a fixed-width text table. LiveTable::add keeps, per sensor
 * handle, the latest event, an event count and the first and last timestamps, and counts
 * flush-complete markers separately. render asks live_layout which optional columns and which name
 * width the width allows. It then builds a header line, one line per handle in ascending handle
 * order (plus a bias line under uncalibrated readings) and, after any flush, a flush_line summary,
 * stopping at the height. Cells go through fit_number, fit_integer or padded so each takes exactly
 * its column's width.
 */
#include "tools/sensorctl/live_table.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace qelvo::sensorctl {

namespace {

// A value column is 8 characters plus one separating blank, which is the 9 that live_layout
// charges for w and heading accuracy.
constexpr size_t kValueWidth = 8;
constexpr size_t kValues = 5;  // the rotation vector's x, y, z, w and heading accuracy
// The first label covers both x and a single-value sensor's reading; a step count also prints in
// that column.
constexpr const char* kValueLabels[kValues] = {"x/value", "y", "z", "w", "head.acc"};
// The two name widths; live_layout picks the long one only when at least 19 spare columns remain.
constexpr size_t kShortName = 9;
constexpr size_t kLongName = 28;

// Short names for narrow terminals, by sensor type.
const char* short_name(SensorType type) {
    // Types not listed return nullptr, and render then falls back to the service's name or "?".
    switch (type) {
        case SensorType::ACCELEROMETER: return "accel";
        case SensorType::GYROSCOPE: return "gyro";
        case SensorType::MAGNETIC_FIELD: return "mag";
        case SensorType::LIGHT: return "light";
        case SensorType::GRAVITY: return "gravity";
        case SensorType::LINEAR_ACCELERATION: return "lin accel";
        case SensorType::ROTATION_VECTOR: return "rot vec";
        case SensorType::GAME_ROTATION_VECTOR: return "game rot";
        case SensorType::ACCELEROMETER_UNCALIBRATED: return "accel unc";
        case SensorType::GYROSCOPE_UNCALIBRATED: return "gyro unc";
        case SensorType::MAGNETIC_FIELD_UNCALIBRATED: return "mag unc";
        case SensorType::PRESSURE: return "pressure";
        case SensorType::PROXIMITY: return "proximity";
        case SensorType::STEP_DETECTOR: return "step det";
        case SensorType::STEP_COUNTER: return "steps";
        case SensorType::SIGNIFICANT_MOTION: return "sig mot";
        case SensorType::GEOMAGNETIC_ROTATION_VECTOR: return "geomag rv";
        case SensorType::HINGE_ANGLE: return "hinge";
        default: return nullptr;
    }
}

// Bytes below 0x20 and DEL become '?', so a name supplied by the service cannot move the cursor or
// break a line; bytes from 0x80 up are kept.
std::string printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return text;
}

// Longer text is cut to width; shorter text is filled with blanks on the left when right is set,
// else on the right, so the result is always width characters.
std::string padded(std::string text, size_t width, bool right = false) {
    if (text.size() > width) text.resize(width);
    const std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

// True when no digit 1 to 9 appears before any 'e', so "-0.000" counts as zero while "-0.001" does
// not.
bool only_zero_digits(const std::string& text) {
    for (const char c : text) {
        if (c >= '1' && c <= '9') return false;
        if (c == 'e') return true;  // the exponent's digits do not count
    }
    return true;
}

// A whole number in `width` characters; a longer one in exponent form.
std::string fit_integer(int64_t value, size_t width) {
    std::string text = std::to_string(value);
    if (text.size() > width) {
        char buf[32];
        // For example 123456789 in width 7 becomes "1e+08"; padded still cuts anything that stays
        // too long.
        std::snprintf(buf, sizeof buf, "%.0e", static_cast<double>(value));
        text = buf;
    }
    return padded(text, width, true);
}

}  // namespace

std::string fit_number(double value, size_t width, int max_decimals) {
    char buf[64];
    if (!std::isfinite(value)) {
        std::snprintf(buf, sizeof buf, "%s", std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf");
        return padded(buf, width, true);
    }
    std::string text;
    // Decimals are dropped one at a time until the text fits: for width 8, -12.34567 gives
    // "-12.346" (7 characters) on the first try.
    for (int decimals = max_decimals; decimals >= 0; --decimals) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
        text = buf;
        if (text.size() <= width) break;
    }
    if (text.size() > width) {
        // Reached only when even no decimals is too wide: 123456789.0 in width 8 gives "123456789"
        // (9), then "1.235e+08" (9), then "1.23e+08" (8).
        for (int digits = 3; digits >= 0; --digits) {
            std::snprintf(buf, sizeof buf, "%.*e", digits, value);
            text = buf;
            if (text.size() <= width) break;
        }
    }
    // A negative value that rounds to zero, such as -0.0004 printing as "-0.000", loses its sign.
    if (!text.empty() && text[0] == '-' && only_zero_digits(text)) text.erase(0, 1);
    return padded(text, width, true);
}

void LiveTable::add(std::span<const Event> events) {
    for (const Event& e : events) {
        // A flush-complete marker never creates or updates a row; only the count and the handle of
        // the last marker are kept.
        if (e.payload.getTag() == Event::EventPayload::meta) {
            ++flushes_;
            last_flush_handle_ = e.sensorHandle;
            continue;
        }
        // Handles come from another process: a bounded number of rows.
        if (rows_.size() >= kMaxRows && !rows_.contains(e.sensorHandle)) continue;
        // operator[] creates a zeroed Row for a new handle; the map keeps rows sorted by handle,
        // the order render prints them in.
        Row& r = rows_[e.sensorHandle];
        if (r.events == 0) r.first_ns = e.timestamp;
        r.last_ns = e.timestamp;
        r.latest = e;
        ++r.events;
    }
}

LiveLayout live_layout(size_t width) {
    // Widths below kMinWidth are laid out as kMinWidth; the base below sums to exactly 40 columns.
    width = std::max(width, LiveTable::kMinWidth);
    // handle(3), a short name and a blank, then x, y, z: the narrowest table.
    size_t used = 3 + kShortName + 1 + 3 * (kValueWidth + 1);
    LiveLayout layout;
    // What a wider terminal adds, most useful first: rate, unit, w, events, heading accuracy.
    const std::pair<bool LiveLayout::*, size_t> extras[] = {
        {&LiveLayout::rate, 7},           {&LiveLayout::unit, 6},
        {&LiveLayout::w, kValueWidth + 1}, {&LiveLayout::events, 8},
        {&LiveLayout::head_acc, kValueWidth + 1},
    };
    // Extras are taken in order and the first that does not fit ends the search, so a cheaper
    // later column is not tried: at width 80 all five fit (40+7+6+9+8+9 = 79); at width 50 only
    // rate does (47).
    for (const auto& [column, cost] : extras) {
        if (used + cost > width) break;
        layout.*column = true;
        used += cost;
    }
    // Long names need 19 more columns: at width 100 the extras leave 21 spare, so names get 28; at
    // width 80 only 1 is spare, so names stay at 9.
    layout.name_width = width - used >= kLongName - kShortName ? kLongName : kShortName;
    return layout;
}

std::string flush_line(uint64_t flushes, int32_t last_handle, size_t width) {
    const std::string n = std::to_string(flushes), h = std::to_string(last_handle);
    const std::string forms[] = {
        "flush complete markers: " + n + " (last for handle " + h + "; not counted as events)",
        "flush complete markers: " + n + " (last for handle " + h + ")",
        "flush markers: " + n + " (last handle " + h + ")",
        "flushes: " + n,
    };
    // The forms run from longest to shortest, so the first that fits is the most detailed one.
    for (const std::string& form : forms) {
        if (form.size() <= width) return form;
    }
    return forms[3];  // at most 29 characters, narrower than kMinWidth
}

std::vector<std::string> LiveTable::render(size_t width, size_t height) const {
    width = std::max(width, kMinWidth);
    height = std::max<size_t>(height, 3);
    const LiveLayout layout = live_layout(width);
    const bool long_names = layout.name_width == kLongName;
    const size_t name_width = layout.name_width;
    const bool shown_values[kValues] = {true, true, true, layout.w, layout.head_acc};

    // Each emitted line is cut to the width and loses trailing blanks, so empty trailing columns
    // take no space.
    auto line_of = [&](std::string line) {
        if (line.size() > width) line.resize(width);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    };

    std::vector<std::string> lines;
    std::string head = padded("h", 3) + padded("name", name_width) + " ";
    for (size_t i = 0; i < kValues; ++i) {
        if (shown_values[i]) head += " " + padded(kValueLabels[i], kValueWidth, true);
    }
    if (layout.unit) head += " " + padded("unit", 5);
    if (layout.events) head += " " + padded("events", 7, true);
    if (layout.rate) head += " " + padded("rate/s", 6, true);
    lines.push_back(line_of(head));

    // The header counts against the height, and one more line is held back for the flush line once
    // there has been a flush.
    const size_t max_rows = height - (flushes_ > 0 ? 2 : 1);
    for (const auto& [handle, r] : rows_) {
        // Because lines already holds the header, this stops once the total reaches max_rows + 1,
        // leaving exactly the flush line's slot free.
        if (lines.size() > max_rows) break;
        const SensorInfo* info = nullptr;
        for (const SensorInfo& s : sensors_) {
            if (s.sensorHandle == handle) info = &s;
        }
        const char* short_label = short_name(r.latest.sensorType);
        // Order of choice: the service's name when long names fit, else the short name by type,
        // else the service's name cut to nine, else "?" for a handle the list lacks.
        std::string name = info != nullptr && long_names ? info->name
                           : short_label != nullptr      ? short_label
                           : info != nullptr             ? info->name
                                                         : "?";
        std::string row = padded(fit_integer(handle, 2), 3) + padded(printable(name), name_width) +
                          " ";
        const PayloadValues p = payload_values(r.latest);
        // An uncal reading fills x, y, z; its biases go on a line of their own below it.
        const size_t shown = p.bias ? 3 : p.count;
        for (size_t i = 0; i < kValues; ++i) {
            if (!shown_values[i]) continue;
            row += " ";
            // A step count fills the first value column as an exact integer; columns past the
            // reading's value count stay blank.
            row += p.step_count && i == 0 ? fit_integer(*p.step_count, kValueWidth)
                   : i < shown            ? fit_number(p.values[i], kValueWidth)
                                          : std::string(kValueWidth, ' ');
        }
        const std::string unit = padded(unit_of(r.latest.sensorType), 5);
        if (layout.unit) row += " " + unit;
        if (layout.events) {
            // The count is capped at INT64_MAX so the conversion to signed cannot wrap.
            row += " " +
                   fit_integer(static_cast<int64_t>(std::min<uint64_t>(r.events, INT64_MAX)), 7);
        }
        // A rate needs two events and a last timestamp after the first: 11 events spanning 100 ms
        // give 10 * 1e9 / 1e8 = 100.0 per second; otherwise "-" is shown.
        if (layout.rate && r.events > 1 && r.last_ns > r.first_ns) {
            const double rate = static_cast<double>(r.events - 1) * 1e9 /
                                (static_cast<double>(r.last_ns) - static_cast<double>(r.first_ns));
            row += " " + fit_number(rate, 6, 1);
        } else if (layout.rate) {
            row += " " + padded("-", 6, true);
        }
        lines.push_back(line_of(row));
        // The bias line is added only while room remains under max_rows, so a row at the bottom
        // can appear without its biases.
        if (p.bias && lines.size() <= max_rows) {
            std::string bias = std::string(3, ' ') + padded("| bias", name_width) + " ";
            // Values 3 to 5 are the biases, placed under x, y and z; the next loop blanks the w
            // and heading-accuracy columns so the unit lines up with the row above, and events and
            // rate are left off.
            for (size_t i = 3; i < 6; ++i) bias += " " + fit_number(p.values[i], kValueWidth);
            for (size_t i = 3; i < kValues; ++i) {
                if (shown_values[i]) bias += std::string(kValueWidth + 1, ' ');
            }
            if (layout.unit) bias += " " + unit;
            lines.push_back(line_of(bias));
        }
    }
    // The row limit above reserves this slot whenever flushes_ is nonzero.
    if (flushes_ > 0 && lines.size() < height) {
        lines.push_back(flush_line(flushes_, last_flush_handle_, width));
    }
    return lines;
}

}  // namespace qelvo::sensorctl
