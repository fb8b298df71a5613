#include "tools/client/latency_spec.h"

#include <cmath>

#include "tools/client/number_text.h"

namespace qelvo::client {

Result<LatencySpec> LatencySpec::parse(const std::string& text) {
    LatencySpec spec;
    if (text.find(':') == std::string::npos) {
        spec.all_ms_ = parse_finite(text, 0.0, kMaxMs);
        if (!spec.all_ms_) {
            return Error{"bad --latency '" + text + "' (ms, or per handle like 1:1000,2:500)"};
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
        const auto ms = colon == std::string::npos
                            ? std::nullopt
                            : parse_finite(item.substr(colon + 1), 0.0, kMaxMs);
        if (!handle || !ms || spec.per_handle_ms_.size() >= 64 ||
            !spec.per_handle_ms_.emplace(*handle, *ms).second) {
            return Error{"bad --latency item '" + item + "' (HANDLE:MS, each handle once)"};
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return spec;
}

std::optional<int64_t> LatencySpec::latency_ns(int32_t handle) const {
    double ms;
    if (all_ms_) {
        ms = *all_ms_;
    } else if (const auto it = per_handle_ms_.find(handle); it != per_handle_ms_.end()) {
        ms = it->second;
    } else {
        return std::nullopt;
    }
    return static_cast<int64_t>(std::llround(ms * 1e6));
}

}  // namespace qelvo::client
