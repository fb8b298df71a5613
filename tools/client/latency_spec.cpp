/*
 * Reads --latency as milliseconds, one for all handles or one per handle, and gives a handle's
 * latency in nanoseconds on request.
 */
#include "tools/client/latency_spec.h"

#include <cmath>
#include <utility>

#include "tools/client/number_text.h"

namespace qelvo::client {

namespace {

// Milliseconds: 0 to kMaxMs.
std::optional<double> parse_ms(const std::string& text) {
    // Zero is accepted here, unlike a rate.
    return parse_finite(text, 0.0, LatencySpec::kMaxMs);
}

}  // namespace

Result<LatencySpec> LatencySpec::parse(const std::string& text) {
    Result<HandleValues> ms = parse_handle_values(
        text, "a latency in ms from 0 to 3600000, or per handle like 1:1000,2:500", "HANDLE:MS",
        parse_ms);
    if (!ms) return ms.error();
    LatencySpec spec;
    spec.ms_ = std::move(ms).value();
    return spec;
}

std::optional<int64_t> LatencySpec::latency_ns(int32_t handle) const {
    const std::optional<double> ms = ms_.of(handle);
    if (!ms) return std::nullopt;
    // Rounded to the nearest nanosecond: 1000 ms gives 1,000,000,000 ns, and the cap of 3,600,000
    // ms gives 3.6e15 ns, within int64.
    return static_cast<int64_t>(std::llround(*ms * 1e6));
}

}  // namespace qelvo::client
