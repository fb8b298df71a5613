// JSON text read with line numbers, for the document and trace parsers: parsing with refusals
// that name the line, and finding the line of a value by its path. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"

namespace qelvo::scenario {

// A step from a value to one inside it: an object's key or an array's index.
struct PathStep {
    std::string key;
    size_t index = 0;
    bool is_index = false;
};
using JsonPath = std::vector<PathStep>;

JsonPath child(const JsonPath& p, std::string_view key);
JsonPath child(const JsonPath& p, size_t index);

// "timeline[2].duration_s"; empty for the whole document.
std::string path_text(const JsonPath& p);

// 1-based line of the key (or, in an array, the first character) of the deepest part of `path`
// found in `text`; 1 when none is.
size_t line_of_path(std::string_view text, const JsonPath& path);

// `text` as one JSON value. Refusals: "line L, column C: WHAT" for a syntax error, "line L:
// number N is out of range", "line L: nested too deeply" (deeper than kMaxJsonDepth).
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace qelvo::scenario
