// Whole-text number parsing for command-line values: the entire text must be the number (no
// leading blank, nothing trailing), and it must fit; nullopt otherwise.
#pragma once

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace qelvo::client {

inline bool starts_like_a_number(const std::string& text) {
    return !text.empty() && std::isspace(static_cast<unsigned char>(text[0])) == 0;
}

inline std::optional<int32_t> parse_int32(const std::string& text) {
    if (!starts_like_a_number(text)) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

// A finite number within [low, high].
inline std::optional<double> parse_finite(const std::string& text, double low = -HUGE_VAL,
                                          double high = HUGE_VAL) {
    if (!starts_like_a_number(text)) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < low || v > high) {
        return std::nullopt;
    }
    return v;
}

}  // namespace qelvo::client
