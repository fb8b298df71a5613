// The live table of `qelvo-sensorctl stream`: the latest values of each sensor, its event
// count and rate, rendered as plain text lines for a given terminal size.
//
// Every line fits the width it is rendered for, down to 40 columns: narrower widths use short
// sensor names and leave out whole columns (heading accuracy, events, w, unit, rate, in that
// order), never the names or x, y, z; every shown column is labelled, a value that prints as zero never shows a minus sign, a rate appears
// only once a sensor has two events with distinct timestamps, and flush-complete markers are
// counted on their own line, never as sensor events. An uncalibrated sensor's biases take a
// second line under its row ("| bias" and the three biases in the x, y, z columns); a step count
// prints as its exact integer. Events come from another process: the
// number of rows is bounded and every value is printed within its column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tools/client/event_format.h"

namespace qelvo::sensorctl {

using namespace ::qelvo::client;  // qelvo-sensorctl is written over the tools' client library

// `value` in exactly `width` characters (right-aligned, `max_decimals` when they fit, fewer
// or an exponent when not); "-0.000" and the like print without the sign.
std::string fit_number(double value, size_t width, int max_decimals = 3);

// The columns a table `width` wide shows (widths below LiveTable::kMinWidth count as it).
struct LiveLayout {
    size_t name_width = 0;  // 9 (short names) or 28 (the service's names)
    bool rate = false, unit = false, w = false, events = false, head_acc = false;
};
LiveLayout live_layout(size_t width);

// The flush-complete line in the longest form that fits `width` (never cut mid-word).
std::string flush_line(uint64_t flushes, int32_t last_handle, size_t width);

class LiveTable {
  public:
    static constexpr size_t kMaxRows = 32;
    // Narrowest width rendered as such; narrower requests are cut to this.
    static constexpr size_t kMinWidth = 40;

    explicit LiveTable(const std::vector<SensorInfo>& sensors) : sensors_(sensors) {}

    void add(std::span<const Event> events);

    // The lines (no newlines, no escape sequences), none longer than max(width, kMinWidth),
    // at most max(height, 3) of them (rows beyond are left out).
    std::vector<std::string> render(size_t width, size_t height) const;

  private:
    struct Row {
        Event latest;
        uint64_t events = 0;
        int64_t first_ns = 0;
        int64_t last_ns = 0;
    };
    const std::vector<SensorInfo>& sensors_;
    std::map<int32_t, Row> rows_;
    uint64_t flushes_ = 0;
    int32_t last_flush_handle_ = 0;
};

}  // namespace qelvo::sensorctl
