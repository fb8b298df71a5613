/*
 * Matches Host and Origin against the console's host list, compares presented tokens, and makes
 * the per-run token.
 */
#include "tools/console/request_guard.h"

#include <algorithm>
#include <random>

namespace qelvo::console {

bool RequestGuard::allowed(const std::string& host, const std::string* origin) const {
    const auto ours = [this](const std::string& h) {
        return std::find(hosts_.begin(), hosts_.end(), h) != hosts_.end();
    };
    if (!ours(host)) return false;
    if (origin == nullptr) return true;
    const std::string prefix = "http://";
    return origin->compare(0, prefix.size(), prefix) == 0 && ours(origin->substr(prefix.size()));
}

bool RequestGuard::token_ok(const std::string& presented) const {
    // An empty token matches nothing. A length mismatch returns early; otherwise every byte is
    // compared and the differences are ORed together, with no exit that depends on the content.
    if (presented.size() != token_.size() || token_.empty()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < token_.size(); ++i) {
        diff |= static_cast<unsigned char>(presented[i] ^ token_[i]);
    }
    return diff == 0;
}

std::string make_token() {
    std::random_device source;  // the system's entropy, not a seeded generator
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        // Four 32-bit draws, eight hex digits each with the lowest nibble first, give the 32
        // digits.
        uint32_t word = source();
        for (int j = 0; j < 8; ++j, word >>= 4) token += kHex[word & 0xf];
    }
    return token;
}

}  // namespace qelvo::console
