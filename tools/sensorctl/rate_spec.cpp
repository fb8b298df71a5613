/*
 * Parses a --rate value, either one rate in Hz for every sensor or comma-separated HANDLE:HZ
 * pairs, and turns a handle's rate into a sampling period in nanoseconds. parse fills exactly one
 * of the two forms, and period_ns reads whichever was filled.
 */
#include "tools/sensorctl/rate_spec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qelvo::sensorctl {

namespace {

// The whole text must be a finite number above 0 and at most kMaxHz; trailing characters or an
// overflow reported through errno fail.
std::optional<double> parse_hz(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0 || v > RateSpec::kMaxHz) {
        return std::nullopt;
    }
    return v;
}

std::optional<int32_t> parse_handle(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // Base 10 only; values outside int32 fail rather than wrap.
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

}  // namespace

// error is written only on failure, so it must point to a string whenever parse can fail.
std::optional<RateSpec> RateSpec::parse(const std::string& text, std::string* error) {
    RateSpec spec;
    // Without a colon anywhere, the text is one rate for every handle.
    if (text.find(':') == std::string::npos) {
        spec.all_hz_ = parse_hz(text);
        if (!spec.all_hz_) {
            *error = "bad --rate '" + text + "' (Hz, or per handle like 1:100,2:50)";
            return std::nullopt;
        }
        return spec;
    }
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // An item with no colon, including the empty one after a trailing comma, fails; so does
        // "1:100:5", whose rate part is "100:5".
        const std::string item = text.substr(start, comma - start);
        const size_t colon = item.find(':');
        const auto handle =
            colon == std::string::npos ? std::nullopt : parse_handle(item.substr(0, colon));
        const auto hz =
            colon == std::string::npos ? std::nullopt : parse_hz(item.substr(colon + 1));
        // At most 64 pairs are kept, and a repeated handle fails because emplace keeps the first
        // entry and reports no insertion.
        if (!handle || !hz || spec.per_handle_hz_.size() >= 64 ||
            !spec.per_handle_hz_.emplace(*handle, *hz).second) {
            *error = "bad --rate item '" + item + "' (HANDLE:HZ, each handle once)";
            return std::nullopt;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return spec;
}

std::optional<int64_t> RateSpec::period_ns(int32_t handle) const {
    double hz;
    if (all_hz_) {
        hz = *all_hz_;
    } else if (const auto it = per_handle_hz_.find(handle); it != per_handle_hz_.end()) {
        hz = it->second;
    } else {
        return std::nullopt;
    }
    // Rounded to the nearest nanosecond: 100 Hz gives 10000000 and 3 Hz gives 333333333; a single
    // rate for all takes precedence over any pair.
    return static_cast<int64_t>(std::llround(1e9 / hz));
}

}  // namespace qelvo::sensorctl
