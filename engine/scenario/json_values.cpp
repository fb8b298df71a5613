/*
 * Typed readers for the document parsers. Each looks up an optional key in a JSON object, checks
 * its type and range, and on failure throws a Refusal through refuse, carrying the path of the
 * offending key. An absent key gives nullopt so that the caller picks the default, which number_or
 * does directly.
 */
#include "engine/scenario/json_values.h"

#include <cmath>

namespace qelvo::scenario {

using nlohmann::json;

void refuse(const JsonPath& p, std::string what) { throw Refusal{p, std::move(what)}; }

void only_keys(const json& j, const JsonPath& p, std::initializer_list<std::string_view> allowed) {
    // Keys are checked in the object's iteration order, and the first unknown one in that order is
    // the one refused.
    for (const auto& [key, value] : j.items()) {
        bool known = false;
        for (const std::string_view a : allowed) known = known || a == key;
        if (!known) refuse(child(p, key), "unknown key");
    }
}

const json& object_at(const json& j, const JsonPath& p) {
    if (!j.is_object()) refuse(p, "must be an object");
    return j;
}

std::optional<double> number(const json& obj, const JsonPath& p, std::string_view key, double lo,
                             double hi) {
    const auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    const JsonPath at = child(p, key);
    // A non-number is refused before any range check, so a string such as "5" never reaches
    // get<double>().
    if (!it->is_number()) refuse(at, "must be a number");
    const double v = it->get<double>();
    if (!std::isfinite(v)) refuse(at, "must be finite");
    // Both bounds are inclusive: lo and hi are themselves accepted.
    if (v < lo || v > hi) {
        refuse(at, "must lie in [" + json(lo).dump() + ", " + json(hi).dump() + "]");
    }
    return v;
}

double number_or(const json& obj, const JsonPath& p, std::string_view key, double lo, double hi,
                 double fallback) {
    return number(obj, p, key, lo, hi).value_or(fallback);
}

std::optional<int64_t> integer(const json& obj, const JsonPath& p, std::string_view key, int64_t lo,
                               int64_t hi) {
    const auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    const std::string range = "[" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
    // A float such as 3.0 is not an integer to the library and is refused here.
    if (!it->is_number_integer()) refuse(child(p, key), "must be an integer in " + range);
    // An unsigned value above int64's range reads as negative through get<int64_t>().
    const bool huge =
        it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX);
    // The clamp turns an oversized unsigned value such as 18446744073709551615 into INT64_MAX,
    // which the range check then refuses unless hi is INT64_MAX.
    const int64_t v = huge ? INT64_MAX : it->get<int64_t>();
    if (v < lo || v > hi) refuse(child(p, key), "must be an integer in " + range);
    return v;
}

std::optional<bool> boolean(const json& obj, const JsonPath& p, std::string_view key) {
    const auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (!it->is_boolean()) refuse(child(p, key), "must be true or false");
    return it->get<bool>();
}

std::optional<std::string> text(const json& obj, const JsonPath& p, std::string_view key) {
    const auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (!it->is_string()) refuse(child(p, key), "must be a string");
    return it->get<std::string>();
}

}  // namespace qelvo::scenario
