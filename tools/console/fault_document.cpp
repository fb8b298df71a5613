#include "tools/console/fault_document.h"

#include <android/binder_status.h>

#include <optional>
#include <string>
#include <utility>

#include "engine/scenario/fault.h"
#include "engine/scenario/fault_parse.h"
#include "engine/scenario/json_values.h"

namespace qelvo::console {

namespace {

using nlohmann::json;

Error argument(std::string message) { return Error{std::move(message), EX_ILLEGAL_ARGUMENT}; }
Error state(std::string message) { return Error{std::move(message), EX_ILLEGAL_STATE}; }

// The parser's own refusal of `fault` as a one-entry list, or nullopt when it reads.
std::optional<std::string> refusal_of(const json& fault) {
    try {
        (void)scenario::read_faults(json::array({fault}), {});
    } catch (const scenario::Refusal& r) {
        // The path starts at the list's entry: "[0].rate_hz" names the key as "rate_hz".
        std::string where = scenario::path_text(r.path);
        if (where.rfind("[0]", 0) == 0) where.erase(0, 3);
        if (!where.empty() && where[0] == '.') where.erase(0, 1);
        return where.empty() ? r.what : where + ": " + r.what;
    }
    return std::nullopt;
}

}  // namespace

Result<json> fault_document(const json& described, const json& fault) {
    if (!described.is_object()) return state("the service's describe is not an object");
    if (!described.contains("profile") || !described["profile"].is_string()) {
        return state("faults play only while the service serves a profile");
    }
    if (!fault.is_object()) return argument("expected a JSON object");
    if (fault.contains("from_s")) return argument("from_s: the fault starts at the source's t");
    // The playing source's own t: the document reloads with start_s there, so its motion goes
    // on where it is and the fault starts at once.
    const auto t = described.find("source_t");
    if (t == described.end() || !t->is_number()) return state("describe gave no source t");
    const double now = t->get<double>();

    json entry = fault;
    entry["from_s"] = now;
    if (const std::optional<std::string> refused = refusal_of(entry)) {
        return argument(*refused);
    }

    const auto playing = described.find("scenario");
    if (playing != described.end() && playing->is_object()) {
        json document = *playing;
        json& faults = document["faults"];
        if (faults.is_null()) faults = json::array();
        if (!faults.is_array()) return state("the playing scenario's faults are not a list");
        if (faults.size() >= scenario::kMaxFaults) {
            return state("the playing scenario already has " +
                         std::to_string(scenario::kMaxFaults) + " faults");
        }
        faults.push_back(std::move(entry));
        document["start_s"] = now;
        return document;
    }
    if (described.value("source", "") != "handheld" || !described.contains("seed") ||
        !described["seed"].is_number_integer()) {
        return state("a fault needs a scenario or the hand-held model playing");
    }
    // The hand-held model as a scenario: one open segment under the same seed.
    return json{{"name", "handheld"},
                {"seed", described["seed"]},
                {"start_s", now},
                {"timeline", json::array({json{{"type", "handheld"}}})},
                {"faults", json::array({std::move(entry)})}};
}

}  // namespace qelvo::console
