/*
 * Turns each object of a scenario's "faults" list into a Fault and refuses the first bad value
 * with its JSON path. read_faults checks that the list is an array of at most kMaxFaults entries,
 * then calls read_fault on each one. read_fault looks the kind up in kKinds, lets only_keys refuse
 * any key that kind does not use, reads the kind's own fields, then reads sensor, from_s and the
 * optional duration_s. After each refuse call, the code dereferences the optional it just found
 * empty, so refuse must not return. fault_kind_name maps a kind back to its name through the same
 * table.
 */
#include "engine/scenario/fault_parse.h"

#include <cmath>
#include <string>

#include "engine/scenario/json_values.h"

namespace qelvo::scenario {
namespace {

using nlohmann::json;

// Windows and bias steps stay far inside what a double and an int64 of nanoseconds hold.
constexpr double kMaxFaultTime = 1e9;
constexpr double kMaxBias = 1e6;
constexpr double kMaxMagnitude = 1e9;
// 64 jumps of at most 1e9 ms stay inside an int64 of nanoseconds.
constexpr double kMaxJumpMs = 1e9;

struct KindName {
    const char* name;
    FaultKind kind;
};
// The table is searched by name or by kind, so its order need not follow the enum's.
constexpr KindName kKinds[] = {
    {"dropout", FaultKind::dropout},       {"stuck", FaultKind::stuck},
    {"saturate", FaultKind::saturate},     {"spike", FaultKind::spike},
    {"bias_step", FaultKind::bias_step},   {"timestamp_jump", FaultKind::timestamp_jump},
    {"disconnect", FaultKind::disconnect}, {"binary_proximity", FaultKind::binary_proximity},
    {"connect", FaultKind::connect},
};

// A number that must be present and more than 0.
double positive(const json& j, const JsonPath& p, std::string_view key, double hi) {
    const std::optional<double> v = number(j, p, key, 0, hi);
    if (!v) refuse(child(p, key), "missing");
    if (!(*v > 0.0)) refuse(child(p, key), "must be more than 0");
    return *v;
}

// A single number fills all three axes. An array must be exactly three finite numbers, each within
// ±kMaxBias.
std::array<double, 3> read_bias(const json& j, const JsonPath& p) {
    const auto it = j.find("bias");
    const JsonPath at = child(p, "bias");
    if (it == j.end()) refuse(at, "missing");
    if (it->is_number()) {
        const double b = *number(j, p, "bias", -kMaxBias, kMaxBias);
        return {b, b, b};
    }
    if (!it->is_array() || it->size() != 3) refuse(at, "must be a number or [x, y, z]");
    std::array<double, 3> bias{};
    for (size_t i = 0; i < 3; ++i) {
        const json& e = (*it)[i];
        if (!e.is_number() || !std::isfinite(e.get<double>()) ||
            std::fabs(e.get<double>()) > kMaxBias)
            refuse(child(at, i), "must be a number in [-1000000, 1000000]");
        bias[i] = e.get<double>();
    }
    return bias;
}

Fault read_fault(const json& j, const JsonPath& p) {
    object_at(j, p);
    const std::optional<std::string> kind = text(j, p, "kind");
    if (!kind) refuse(child(p, "kind"), "missing");
    Fault f;
    const KindName* found = nullptr;
    for (const KindName& k : kKinds)
        if (*kind == k.name) found = &k;
    if (!found) refuse(child(p, "kind"), "unknown fault kind \"" + *kind + "\"");
    f.kind = found->kind;
    // Keys are checked against the kind before sensor and times are read, so a key this kind does
    // not use is refused first.
    switch (f.kind) {
        case FaultKind::saturate:
            only_keys(j, p, {"sensor", "kind", "from_s", "duration_s", "level", "pinned"});
            // The default is 1.0 and the range [0, 1]. The next line refuses 0, leaving (0, 1].
            f.level = number_or(j, p, "level", 0, 1, 1.0);
            if (!(f.level > 0.0)) refuse(child(p, "level"), "must be more than 0");
            f.pinned = boolean(j, p, "pinned").value_or(false);
            break;
        case FaultKind::spike:
            only_keys(j, p, {"sensor", "kind", "from_s", "duration_s", "rate_hz", "magnitude"});
            f.rate_hz = positive(j, p, "rate_hz", 1e4);
            f.magnitude = positive(j, p, "magnitude", kMaxMagnitude);
            break;
        case FaultKind::bias_step:
            only_keys(j, p, {"sensor", "kind", "from_s", "duration_s", "bias"});
            f.bias = read_bias(j, p);
            break;
        case FaultKind::timestamp_jump:
            only_keys(j, p, {"sensor", "kind", "from_s", "duration_s", "jump_ms"});
            f.jump_ms = positive(j, p, "jump_ms", kMaxJumpMs);
            break;
        case FaultKind::binary_proximity:
            only_keys(j, p, {"sensor", "kind", "from_s", "duration_s", "flicker_hz"});
            f.flicker_hz = positive(j, p, "flicker_hz", 1e3);
            break;
        case FaultKind::dropout:
        case FaultKind::stuck:
        case FaultKind::disconnect:
        case FaultKind::connect:
            only_keys(j, p, {"sensor", "kind", "from_s", "duration_s"});
            break;
    }
    // The range keeps the value inside int32_t, so the cast below cannot overflow.
    const std::optional<int64_t> sensor = integer(j, p, "sensor", 1, 2147483647);
    if (!sensor) refuse(child(p, "sensor"), "missing");
    f.sensor = static_cast<int32_t>(*sensor);
    const std::optional<double> from = number(j, p, "from_s", 0, kMaxFaultTime);
    if (!from) refuse(child(p, "from_s"), "missing");
    f.from_s = *from;
    // Without duration_s the default of infinity stays, and the fault lasts to the end.
    if (j.contains("duration_s")) f.duration_s = positive(j, p, "duration_s", kMaxFaultTime);
    return f;
}

}  // namespace

std::vector<Fault> read_faults(const json& list, const JsonPath& p) {
    if (!list.is_array()) refuse(p, "must be an array");
    if (list.size() > kMaxFaults) refuse(p, "has more than 64 faults");
    std::vector<Fault> faults;
    faults.reserve(list.size());
    // Each entry's path is the list path plus its index, so a refusal names which fault failed.
    for (size_t i = 0; i < list.size(); ++i) faults.push_back(read_fault(list[i], child(p, i)));
    return faults;
}

const char* fault_kind_name(FaultKind kind) {
    for (const KindName& k : kKinds) {
        if (k.kind == kind) return k.name;
    }
    // Reached only for a FaultKind value not in kKinds.
    return "unknown";
}

}  // namespace qelvo::scenario
