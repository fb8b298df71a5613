/*
 * Reads --rate as hertz, one for all handles or one per handle, and turns a handle's rate into a
 * sampling period in nanoseconds on request.
 */
#include "tools/client/rate_spec.h"

#include <cmath>
#include <utility>

#include "tools/client/number_text.h"

namespace qelvo::client {

namespace {

// Hz: above 0, at most kMaxHz.
std::optional<double> parse_hz(const std::string& text) {
    const auto v = parse_finite(text, 0.0, RateSpec::kMaxHz);
    // The range of parse_finite includes 0, so zero is refused here; period_ns divides by it.
    if (!v || *v <= 0) return std::nullopt;
    return v;
}

}  // namespace

Result<RateSpec> RateSpec::parse(const std::string& text) {
    Result<HandleValues> hz = parse_handle_values(
        text, "a rate in Hz above 0 and at most 100000, or per handle like 1:100,2:50",
        "HANDLE:HZ", parse_hz);
    if (!hz) return hz.error();
    RateSpec spec;
    spec.hz_ = std::move(hz).value();
    return spec;
}

std::optional<int64_t> RateSpec::period_ns(int32_t handle) const {
    const std::optional<double> hz = hz_.of(handle);
    if (!hz) return std::nullopt;
    // Rounded to the nearest nanosecond: 50 Hz gives 20,000,000 ns, 3 Hz gives 333,333,333 ns, and
    // the 100000 Hz cap gives 10,000 ns.
    return static_cast<int64_t>(std::llround(1e9 / *hz));
}

}  // namespace qelvo::client
