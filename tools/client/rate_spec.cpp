#include "tools/client/rate_spec.h"

#include "tools/client/number_text.h"

namespace qelvo::client {

namespace {

// Hz: above 0, at most kMaxHz.
std::optional<double> parse_hz(const std::string& text) {
    const auto v = parse_finite(text, 0.0, RateSpec::kMaxHz);
    if (!v || *v <= 0) return std::nullopt;
    return v;
}

}  // namespace

Result<RateSpec> RateSpec::parse(const std::string& text) {
    RateSpec spec;
    if (text.find(':') == std::string::npos) {
        spec.all_hz_ = parse_hz(text);
        if (!spec.all_hz_) {
            return Error{"bad --rate '" + text + "' (Hz, or per handle like 1:100,2:50)"};
        }
        return spec;
    }
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        const size_t colon = item.find(':');
        const auto handle =
            colon == std::string::npos ? std::nullopt : parse_int32(item.substr(0, colon));
        const auto hz =
            colon == std::string::npos ? std::nullopt : parse_hz(item.substr(colon + 1));
        if (!handle || !hz || spec.per_handle_hz_.size() >= 64 ||
            !spec.per_handle_hz_.emplace(*handle, *hz).second) {
            return Error{"bad --rate item '" + item + "' (HANDLE:HZ, each handle once)"};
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
    return static_cast<int64_t>(std::llround(1e9 / hz));
}

}  // namespace qelvo::client
