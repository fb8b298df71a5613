// A count with its noun, for messages and report figures: "1 event", "0 events", "3 frames".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelvo::client {

// `n` and `noun`, with `plural` (default: the noun and an "s") unless `n` is one.
inline std::string counted(uint64_t n, std::string_view noun, std::string_view plural = {}) {
    std::string out = std::to_string(n) + " ";
    if (n == 1) return out.append(noun);
    if (!plural.empty()) return out.append(plural);
    return out.append(noun).append("s");
}

}  // namespace qelvo::client
