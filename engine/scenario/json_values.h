// Reading values out of a parsed JSON document, for the document parsers (scenarios, device
// profiles). A fault is raised as a Refusal carrying the path of the offending value; the
// parser's entry point catches it and names the line of that path (line_of_path) and the path
// itself. Nothing here lets a Refusal escape a parser's entry point; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/scenario/json_lines.h"

namespace qelvo::scenario {

struct Refusal {
    JsonPath path;
    std::string what;
};

[[noreturn]] void refuse(const JsonPath& p, std::string what);

// Refuses the first key of the object `j` not in `allowed` ("unknown key").
void only_keys(const nlohmann::json& j, const JsonPath& p,
               std::initializer_list<std::string_view> allowed);

// `j`, refused unless it is an object.
const nlohmann::json& object_at(const nlohmann::json& j, const JsonPath& p);

// The number at `key` of `obj`, if present: refused unless it is a finite number in [lo, hi].
std::optional<double> number(const nlohmann::json& obj, const JsonPath& p, std::string_view key,
                             double lo, double hi);
double number_or(const nlohmann::json& obj, const JsonPath& p, std::string_view key, double lo,
                 double hi, double fallback);

// The integer at `key` of `obj`, if present: refused unless it is an integer in [lo, hi].
std::optional<int64_t> integer(const nlohmann::json& obj, const JsonPath& p, std::string_view key,
                               int64_t lo, int64_t hi);

std::optional<bool> boolean(const nlohmann::json& obj, const JsonPath& p, std::string_view key);
std::optional<std::string> text(const nlohmann::json& obj, const JsonPath& p, std::string_view key);

}  // namespace qelvo::scenario
