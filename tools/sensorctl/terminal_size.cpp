/*
 * Picks the width and height to draw for, each dimension on its own, from COLUMNS and LINES, then
 * the terminal's reported size, then 80 x 24. With COLUMNS=120 and a 100 x 40 terminal, the result
 * is 120 x 40.
 */
#include "tools/sensorctl/terminal_size.h"

#include <sys/ioctl.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tools/client/number_text.h"

namespace qelvo::sensorctl {

namespace {

std::optional<size_t> whole_number(const char* text) {
    if (text == nullptr) return std::nullopt;
    const auto n = client::parse_int32(text);
    // Text such as "0", "20000" or "abc" is turned down, so the terminal's figure or the default
    // is used instead.
    if (!n || *n < 1 || *n > 10000) return std::nullopt;
    return static_cast<size_t>(*n);
}

size_t choose(const char* env, size_t terminal, size_t fallback) {
    if (const auto n = whole_number(env)) return *n;
    return terminal > 0 ? terminal : fallback;
}

}  // namespace

TerminalSize choose_terminal_size(const char* columns_env, const char* lines_env,
                                  size_t terminal_columns, size_t terminal_lines) {
    const TerminalSize fallback;
    return {choose(columns_env, terminal_columns, fallback.columns),
            choose(lines_env, terminal_lines, fallback.lines)};
}

TerminalSize terminal_size(int fd) {
    winsize ws{};
    // A failed query zeroes the size, so both dimensions fall back.
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) ws = winsize{};
    return choose_terminal_size(std::getenv("COLUMNS"), std::getenv("LINES"), ws.ws_col,
                                ws.ws_row);
}

}  // namespace qelvo::sensorctl
