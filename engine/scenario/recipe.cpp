/*
 * Writes and reads recipes, one-key JSON objects holding a pose or gesture builder's arguments.
 * The two writers serialise those arguments; scenario_of_recipe parses the text, checks keys with
 * keys_exactly and value types, then passes the values and the caller's seed back to pose_scenario
 * or gesture_scenario. Every problem becomes an Error naming the key path.
 */
#include "engine/scenario/recipe.h"

#include <cmath>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "engine/scenario/gestures.h"
#include "engine/scenario/pose_scenario.h"

namespace qelvo::scenario {
namespace {

using nlohmann::json;

// nlohmann prints a double in the shortest form that reads back as the same double.
json quat_json(const Quat& q) { return json::array({q.x, q.y, q.z, q.w}); }

std::optional<Quat> quat_from(const json& v) {
    // JSON integers such as 0 or 1 are accepted and read as doubles.
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    for (const json& c : v) {
        if (!c.is_number()) return std::nullopt;
    }
    return Quat{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
}

// An Error naming the first key of `obj` outside `keys`, or the first of `keys` it lacks.
std::optional<Error> keys_exactly(const json& obj, std::string_view where,
                                  std::initializer_list<std::string_view> keys) {
    // Unknown keys are reported before missing ones, in the object's iteration order, which
    // nlohmann's default object keeps sorted by key.
    for (const auto& [key, value] : obj.items()) {
        bool known = false;
        for (const std::string_view k : keys) known = known || k == key;
        if (!known) return Error{std::string(where) + "." + key + ": not a key of a recipe"};
    }
    for (const std::string_view k : keys) {
        if (!obj.contains(k)) return Error{std::string(where) + "." + std::string(k) + ": missing"};
    }
    return std::nullopt;
}

Result<Scenario> pose_of(const json& p, uint32_t seed) {
    if (auto e = keys_exactly(p, "pose", {"from", "to", "over_s"})) return *e;
    // keys_exactly has already ensured over_s, to and from exist, so these const lookups find real
    // members.
    const json& over = p["over_s"];
    if (!over.is_number() || !std::isfinite(over.get<double>()) || over.get<double>() < 0.0 ||
        over.get<double>() > 3600.0)
        return Error{"pose.over_s: not a number in [0, 3600]"};
    const std::optional<Quat> to = quat_from(p["to"]);
    if (!to) return Error{"pose.to: not [x, y, z, w]"};
    const double over_s = over.get<double>();
    std::optional<Quat> from = quat_from(p["from"]);
    // from may be null only when over_s is exactly 0, the form pose_recipe writes; Quat{} is then
    // passed and pose_scenario ignores it.
    if (!from && !(over_s == 0.0 && p["from"].is_null()))
        return Error{"pose.from: not [x, y, z, w] (null only when over_s is 0)"};
    return pose_scenario(from.value_or(Quat{}), *to, over_s, seed);
}

Result<Scenario> gesture_of(const json& g, uint32_t seed) {
    if (auto e = keys_exactly(g, "gesture", {"kind", "duration_s", "intensity", "from"})) return *e;
    if (!g["kind"].is_string()) return Error{"gesture.kind: not a string"};
    if (!g["duration_s"].is_number()) return Error{"gesture.duration_s: not a number"};
    if (!g["intensity"].is_number()) return Error{"gesture.intensity: not a number"};
    const std::optional<Quat> from = quat_from(g["from"]);
    if (!from) return Error{"gesture.from: not [x, y, z, w]"};
    // Only JSON types are checked here; the values are judged by gesture_scenario, whose Error
    // gets the "gesture" prefix.
    auto built = gesture_scenario(g["kind"].get<std::string>(), g["duration_s"].get<double>(),
                                  g["intensity"].get<double>(), *from, seed);
    if (!built) return built.error().prefixed("gesture");
    return built;
}

}  // namespace

std::string pose_recipe(const Quat& from, const Quat& to, double over_s) {
    json pose = json::object();
    // Null for an unused from, so pose_of accepts the recipe back.
    pose["from"] = over_s == 0.0 ? json() : quat_json(from);
    pose["to"] = quat_json(to);
    pose["over_s"] = over_s;
    return json{{"pose", std::move(pose)}}.dump();
}

std::string gesture_recipe(std::string_view kind, double duration_s, double intensity,
                           const Quat& from) {
    json gesture = json::object();
    gesture["kind"] = std::string(kind);
    gesture["duration_s"] = duration_s;
    gesture["intensity"] = intensity;
    gesture["from"] = quat_json(from);
    // Compact output; the replace handler substitutes invalid UTF-8 in kind instead of throwing.
    return json{{"gesture", std::move(gesture)}}.dump(-1, ' ', false,
                                                      json::error_handler_t::replace);
}

Result<Scenario> scenario_of_recipe(std::string_view text, uint32_t seed) {
    // Without exceptions, malformed text gives a discarded value, which is not an object and is
    // refused just below.
    const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object() || doc.size() != 1)
        return Error{"recipe: not an object with one key, \"pose\" or \"gesture\""};
    const std::string key = doc.begin().key();
    const json& value = doc.begin().value();
    if (!value.is_object()) return Error{"recipe." + key + ": not an object"};
    if (key == "pose") return pose_of(value, seed);
    if (key == "gesture") return gesture_of(value, seed);
    return Error{"recipe." + key + ": not a recipe (pose or gesture)"};
}

}  // namespace qelvo::scenario
