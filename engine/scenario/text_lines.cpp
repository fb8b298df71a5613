/*
 * Three text helpers the parsers share: line_of turns a byte offset into a 1-based line by
 * counting the newlines before it, too_deep scans bracket nesting while skipping string contents,
 * and place builds the "line N, FIELD: WHAT" prefix for refusals.
 */
#include "engine/scenario/text_lines.h"

#include <algorithm>

namespace qelvo::scenario {

size_t line_of(std::string_view text, size_t offset) {
    // An offset past the text is clamped to its end, giving the last line.
    const size_t end = std::min(offset, text.size());
    return 1 + static_cast<size_t>(
                   std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
}

bool too_deep(std::string_view text, size_t& offset) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Inside a string a backslash makes the next character literal, so an escaped quote
            // does not end the string and brackets in strings never count.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Offset is set to the first opening bracket beyond the limit, for example the 33rd
            // nested '['.
            if (++depth > kMaxJsonDepth) {
                offset = i;
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::string place(size_t line, std::string_view field, std::string_view what) {
    std::string out = "line " + std::to_string(line);
    if (!field.empty()) {
        out += ", ";
        out += field;
    }
    out += ": ";
    out += what;
    return out;
}

}  // namespace qelvo::scenario
