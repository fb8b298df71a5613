// The shape --rate and --latency share: one value for every sensor ("50") or one per handle
// ("1:100,2:50"; each handle once, at most 64), each value checked by the option's own reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/result.h"

namespace qelvo::client {

struct HandleValues {
    std::optional<double> all;
    std::map<int32_t, double> per_handle;

    // The value for `handle`: `all`, else its own, else nullopt.
    std::optional<double> of(int32_t handle) const;
};

// `value` reads one value (nullopt: refused). Errors quote what was refused and say what it is
// not, in the words of `form` (e.g. "a rate from ... , or per handle like 1:100,2:50") or of
// `item_form` (e.g. "HANDLE:HZ"); the caller names the option.
Result<HandleValues> parse_handle_values(const std::string& text, const char* form,
                                         const char* item_form,
                                         std::optional<double> (*value)(const std::string&));

}  // namespace qelvo::client
