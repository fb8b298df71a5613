// The export readers on any bytes. The first byte picks the format, role and platform; the rest
// is the file. A refusal must carry a message; an accepted trace must hold rows that start at 0
// on some channel, never go back on any, stay finite and within kMaxTraceValue, and take no more
// than its budget. A second, small budget is read too, to reach the budget's refusal.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "engine/scenario/trace_format.h"

namespace {

using namespace qelvo::scenario;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "trace format fuzzer: %s\n", what);
    std::abort();
}

constexpr TraceFileKind kKinds[] = {
    {TraceFormat::sensor_logger, TraceRole::accelerometer, false},
    {TraceFormat::sensor_logger, TraceRole::total_acceleration, true},
    {TraceFormat::sensor_logger, TraceRole::gravity, true},
    {TraceFormat::sensor_logger, TraceRole::gyroscope, false},
    {TraceFormat::sensor_logger, TraceRole::magnetometer, false},
    {TraceFormat::sensor_logger, TraceRole::orientation, false},
    {TraceFormat::phyphox, TraceRole::accelerometer, false},
    {TraceFormat::phyphox, TraceRole::linear_acceleration, false},
    {TraceFormat::phyphox, TraceRole::gyroscope, false},
    {TraceFormat::phyphox, TraceRole::magnetometer, false},
    {TraceFormat::gnss_logger, TraceRole::whole, false},
};

void check(const TraceResult& r, size_t budget) {
    if (!r) {
        if (r.error().message.empty()) fail("a refusal without a message");
        return;
    }
    if (r->sample_bytes() > budget) fail("more samples than the budget");
    bool starts_at_zero = false;
    double span = 0.0;
    for (size_t c = 0; c < kTraceChannelCount; ++c) {
        const TraceSeries& s = r->series[c];
        if (s.values.size() != s.t.size() * kTraceChannelWidth[c]) fail("rows of the wrong width");
        for (size_t i = 0; i < s.t.size(); ++i) {
            if (!std::isfinite(s.t[i]) || s.t[i] < 0.0) fail("a time before the first row");
            if (i > 0 && s.t[i] < s.t[i - 1]) fail("a time going back");
        }
        for (const float v : s.values)
            if (!std::isfinite(v) || std::fabs(v) > kMaxTraceValue) fail("a value out of range");
        if (!s.empty()) {
            starts_at_zero = starts_at_zero || s.t.front() == 0.0;
            span = std::max(span, s.t.back());
        }
    }
    if (!starts_at_zero) fail("no channel starts at the first row");
    if (span != r->span_s) fail("the span is not the last row's time");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const TraceFileKind& kind = kKinds[data[0] % std::size(kKinds)];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    check(parse_trace(text, kind), kMaxTraceSampleBytes);
    constexpr size_t kSmall = 1000;
    check(parse_trace(text, kind, kSmall), kSmall);
    return 0;
}
