/*
 * Turns an option's text into either one value for every handle or a map from handle to value, and
 * answers per-handle lookups from the result. Text without a colon is read whole by the caller's
 * reader. Text with a colon is split on commas into HANDLE:VALUE items, each handle read as a
 * 32-bit integer and each value by that same reader.
 */
#include "tools/client/handle_values.h"

#include "tools/client/number_text.h"

namespace qelvo::client {

std::optional<double> HandleValues::of(int32_t handle) const {
    if (all) return all;
    if (const auto it = per_handle.find(handle); it != per_handle.end()) return it->second;
    return std::nullopt;
}

Result<HandleValues> parse_handle_values(const std::string& text, const char* form,
                                         const char* item_form,
                                         std::optional<double> (*value)(const std::string&)) {
    HandleValues values;
    // One colon anywhere selects the per-handle form, so "50" is one value for all and "1:50" a
    // list of one.
    if (text.find(':') == std::string::npos) {
        values.all = value(text);
        if (!values.all) return Error{"'" + text + "' is not " + form};
        return values;
    }
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // On the last item comma is npos, so the length passes the end and substr takes the rest.
        // For example, "1:100,2:50" yields "1:100", then "2:50". An empty item, as after a
        // trailing comma, has no colon and is refused.
        const std::string item = text.substr(start, comma - start);
        const size_t colon = item.find(':');
        const auto handle =
            colon == std::string::npos ? std::nullopt : parse_int32(item.substr(0, colon));
        const auto v = colon == std::string::npos ? std::nullopt : value(item.substr(colon + 1));
        // The size is checked before inserting, so a 65th item is refused; a repeated handle fails
        // emplace.
        if (!handle || !v || values.per_handle.size() >= 64 ||
            !values.per_handle.emplace(*handle, *v).second) {
            return Error{"'" + item + "' in '" + text + "' is not " + item_form +
                         " (at most 64 handles, each once)"};
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return values;
}

}  // namespace qelvo::client
