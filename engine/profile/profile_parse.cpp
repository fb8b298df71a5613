// The profile document, value by value, with the scenario parser's value readers
// (engine/scenario/json_values.h): a fault is raised as a Refusal with the path of the value,
// and the entry point names the line of that path's key.
#include "engine/profile/profile_parse.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/profile/sensor_kinds.h"
#include "engine/scenario/json_lines.h"
#include "engine/scenario/json_values.h"
#include "engine/scenario/text_lines.h"

namespace qelvo::profile {
namespace {

using nlohmann::json;
using scenario::child;
using scenario::JsonPath;
using scenario::refuse;

// Limit for the profile's name and each sensor's name and vendor.
constexpr size_t kMaxNameLength = 64;
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// Upper bound for both FIFO counts, well inside int32.
constexpr int64_t kMaxFifo = 1000000;
// Upper bound for max_range and resolution; the error figures are bounded by the sensor's own
// max_range instead.
constexpr double kMaxRange = 1e10;
constexpr double kMaxPowerMa = 1e4;

// A required string of 1 to 64 printable ASCII characters: what tools show.
std::string short_text(const json& obj, const JsonPath& p, std::string_view key) {
    const std::optional<std::string> s = scenario::text(obj, p, key);
    // refuse leaves by a Refusal caught in parse_profile, so *s is only read when the key is
    // present.
    if (!s) refuse(child(p, key), "missing");
    const bool printable =
        std::all_of(s->begin(), s->end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (s->empty() || s->size() > kMaxNameLength || !printable)
        refuse(child(p, key), "must be 1 to 64 printable ASCII characters");
    return *s;
}

double required_number(const json& obj, const JsonPath& p, std::string_view key, double lo,
                       double hi) {
    const std::optional<double> v = scenario::number(obj, p, key, lo, hi);
    // The range check is scenario::number's; this adds only the refusal of an absent key.
    if (!v) refuse(child(p, key), "missing");
    return *v;
}

// A number that must be more than 0: [0, hi] read, 0 refused.
double positive(const json& obj, const JsonPath& p, std::string_view key, double hi) {
    // Reading [0, hi] lets a negative value get the range message, while 0 gets its own.
    const double v = required_number(obj, p, key, 0, hi);
    if (!(v > 0.0)) refuse(child(p, key), "must be more than 0");
    return v;
}

ReportingMode read_mode(const json& obj, const JsonPath& p, const SensorKind& kind) {
    const std::optional<std::string> s = scenario::text(obj, p, "reporting_mode");
    const JsonPath at = child(p, "reporting_mode");
    if (!s) refuse(at, "missing");
    for (const ReportingMode m : {ReportingMode::continuous, ReportingMode::on_change,
                                  ReportingMode::one_shot, ReportingMode::special}) {
        if (*s != mode_name(m)) continue;
        // The kind fixes the mode: a valid but different mode is refused with the one the type
        // needs, and an unknown word falls through to the list below.
        if (m != kind.mode)
            refuse(at, "must be " + std::string(mode_name(kind.mode)) + " for " +
                           std::string(kind.type_string));
        return m;
    }
    refuse(at, "must be continuous, on-change, one-shot or special");
}

void read_delays(const json& obj, const JsonPath& p, ProfileSensor& s) {
    const JsonPath min_at = child(p, "min_delay_us");
    const JsonPath max_at = child(p, "max_delay_us");
    switch (s.reporting_mode) {
        // Both keys are optional for a one-shot sensor, and only -1 and 0 are accepted.
        case ReportingMode::one_shot:
            // The platform's fixed values for a one-shot sensor.
            s.min_delay_us = static_cast<int32_t>(
                scenario::integer(obj, p, "min_delay_us", -1, -1).value_or(-1));
            s.max_delay_us =
                static_cast<int32_t>(scenario::integer(obj, p, "max_delay_us", 0, 0).value_or(0));
            return;
        // Both delays are required and at least 1 for a continuous sensor.
        case ReportingMode::continuous: {
            const auto min = scenario::integer(obj, p, "min_delay_us", 1, kInt32Max);
            if (!min) refuse(min_at, "missing");
            const auto max = scenario::integer(obj, p, "max_delay_us", 1, kInt32Max);
            if (!max) refuse(max_at, "missing");
            s.min_delay_us = static_cast<int32_t>(*min);
            s.max_delay_us = static_cast<int32_t>(*max);
            break;
        }
        // Optional for these modes, 0 when absent.
        case ReportingMode::on_change:
        case ReportingMode::special:
            s.min_delay_us = static_cast<int32_t>(
                scenario::integer(obj, p, "min_delay_us", 0, kInt32Max).value_or(0));
            s.max_delay_us = static_cast<int32_t>(
                scenario::integer(obj, p, "max_delay_us", 0, kInt32Max).value_or(0));
            break;
    }
    // Example: min 1000 and max 500 is refused; a one-shot sensor returned above, its fixed pair
    // needing no check.
    if (s.max_delay_us < s.min_delay_us)
        refuse(max_at, "must be at least min_delay_us (" + std::to_string(s.min_delay_us) + ")");
}

void read_fifo(const json& obj, const JsonPath& p, ProfileSensor& s) {
    // Both are optional, 0 when absent, and reserved may not exceed max.
    s.fifo_reserved =
        static_cast<int32_t>(scenario::integer(obj, p, "fifo_reserved", 0, kMaxFifo).value_or(0));
    s.fifo_max =
        static_cast<int32_t>(scenario::integer(obj, p, "fifo_max", 0, kMaxFifo).value_or(0));
    if (s.fifo_reserved > s.fifo_max)
        refuse(child(p, "fifo_reserved"),
               "must be at most fifo_max (" + std::to_string(s.fifo_max) + ")");
    if (s.reporting_mode == ReportingMode::one_shot && s.fifo_max != 0)
        refuse(child(p, "fifo_max"), "must be 0: a one-shot sensor does not batch");
}

void read_direct(const json& obj, const JsonPath& p, ProfileSensor& s) {
    const auto it = obj.find("direct_report");
    // Without the key, direct_rate stays none and direct_channels 0, the pair the header requires
    // together.
    if (it == obj.end()) return;
    const JsonPath at = child(p, "direct_report");
    // Checked before the value's shape, so a non-continuous sensor is refused whatever it gives.
    if (s.reporting_mode != ReportingMode::continuous)
        refuse(at, "only a continuous sensor reports on a direct channel");
    scenario::object_at(*it, at);
    scenario::only_keys(*it, at, {"max_rate", "channels"});
    const std::optional<std::string> rate = scenario::text(*it, at, "max_rate");
    if (!rate) refuse(child(at, "max_rate"), "missing");
    if (*rate == "normal")
        s.direct_rate = DirectRate::normal;
    else if (*rate == "fast")
        s.direct_rate = DirectRate::fast;
    else if (*rate == "very_fast")
        s.direct_rate = DirectRate::very_fast;
    else
        refuse(child(at, "max_rate"), "must be normal, fast or very_fast");
    const auto channels = it->find("channels");
    const JsonPath cp = child(at, "channels");
    if (channels == it->end()) refuse(cp, "missing");
    // One or two entries; with only two bits and the duplicate check below, two entries mean both
    // types.
    if (!channels->is_array() || channels->empty() || channels->size() > 2)
        refuse(cp, "must be a list of ashmem and gralloc");
    for (size_t i = 0; i < channels->size(); ++i) {
        const json& c = (*channels)[i];
        // A non-string or an unknown string maps to 0 and is refused with its index.
        const int32_t bit = !c.is_string()                      ? 0
                            : c.get<std::string>() == "ashmem"  ? kDirectChannelAshmem
                            : c.get<std::string>() == "gralloc" ? kDirectChannelGralloc
                                                                : 0;
        if (bit == 0) refuse(child(cp, i), "must be ashmem or gralloc");
        // Example: ["ashmem", "ashmem"] is refused at channels[1].
        if ((s.direct_channels & bit) != 0) refuse(child(cp, i), "is listed twice");
        s.direct_channels |= bit;
    }
}

ErrorModel read_error(const json& obj, const JsonPath& p, double max_range) {
    ErrorModel e;
    const auto it = obj.find("error");
    // An absent error object is the perfect sensor: every field 0.
    if (it == obj.end()) return e;
    const JsonPath at = child(p, "error");
    scenario::object_at(*it, at);
    scenario::only_keys(
        *it, at,
        {"noise_density", "noise_rms", "turn_on_bias", "bias_instability", "scale_factor_error"});
    // Each figure is bounded by the sensor's own range and is 0 when absent.
    e.noise_density = scenario::number_or(*it, at, "noise_density", 0, max_range, 0);
    e.noise_rms = scenario::number_or(*it, at, "noise_rms", 0, max_range, 0);
    // Both at 0 is accepted (no white noise); an explicit 0 beside the other figure also passes.
    if (e.noise_density > 0.0 && e.noise_rms > 0.0)
        refuse(child(at, "noise_rms"), "only one of noise_density and noise_rms may be given");
    e.turn_on_bias = scenario::number_or(*it, at, "turn_on_bias", 0, max_range, 0);
    e.bias_instability = scenario::number_or(*it, at, "bias_instability", 0, max_range, 0);
    // A fraction: 0.5 is a 50 % gain error, the largest accepted.
    e.scale_factor_error = scenario::number_or(*it, at, "scale_factor_error", 0, 0.5, 0);
    return e;
}

ProfileSensor read_sensor(const json& j, const JsonPath& p) {
    scenario::object_at(j, p);
    scenario::only_keys(j, p,
                        {"handle", "type", "name", "vendor", "version", "max_range", "resolution",
                         "power_ma", "min_delay_us", "max_delay_us", "fifo_reserved", "fifo_max",
                         "wake_up", "reporting_mode", "direct_report", "error", "dynamic",
                         "additional_info"});
    ProfileSensor s;
    // Handles start at 1, so 0 and negatives are refused, keeping the header's rule that handles
    // are above 0.
    const auto handle = scenario::integer(j, p, "handle", 1, kInt32Max);
    if (!handle) refuse(child(p, "handle"), "missing");
    s.handle = static_cast<int32_t>(*handle);
    const std::optional<std::string> type = scenario::text(j, p, "type");
    if (!type) refuse(child(p, "type"), "missing");
    // The kind is needed before the mode and wake-up checks below.
    const SensorKind* kind = find_kind(*type);
    if (kind == nullptr) refuse(child(p, "type"), "unknown sensor type \"" + *type + "\"");
    s.type = kind->type;
    s.type_string = *type;
    s.name = short_text(j, p, "name");
    s.vendor = short_text(j, p, "vendor");
    s.version = static_cast<int32_t>(scenario::integer(j, p, "version", 1, kInt32Max).value_or(1));
    // The range is read first so the resolution can be held to it, and it bounds the error figures
    // at the end.
    const double range = positive(j, p, "max_range", kMaxRange);
    const double resolution = positive(j, p, "resolution", kMaxRange);
    if (resolution > range) refuse(child(p, "resolution"), "must be at most max_range");
    s.max_range = static_cast<float>(range);
    s.resolution = static_cast<float>(resolution);
    s.power_ma = static_cast<float>(required_number(j, p, "power_ma", 0, kMaxPowerMa));
    // Must come before read_delays, read_fifo and read_direct, which all branch on the mode.
    s.reporting_mode = read_mode(j, p, *kind);
    s.wake_up = scenario::boolean(j, p, "wake_up").value_or(false);
    // A type whose kind requires wake-up cannot omit or clear it.
    if (kind->must_wake_up && !s.wake_up)
        refuse(child(p, "wake_up"), "must be true for " + std::string(kind->type_string));
    read_delays(j, p, s);
    read_fifo(j, p, s);
    // Read before the dynamic check, which needs direct_rate.
    read_direct(j, p, s);
    s.dynamic = scenario::boolean(j, p, "dynamic").value_or(false);
    // An accessory's sensor comes and goes with its channels' reports gone too: not offered.
    if (s.dynamic && s.direct_rate != DirectRate::none)
        refuse(child(p, "dynamic"), "a sensor on a direct channel cannot be dynamic");
    s.additional_info = scenario::boolean(j, p, "additional_info").value_or(false);
    s.error = read_error(j, p, range);
    return s;
}

DeviceProfile read_profile(const json& doc) {
    const JsonPath root;
    if (!doc.is_object()) refuse(root, "the document must be an object");
    scenario::only_keys(doc, root, {"name", "sensors"});
    DeviceProfile profile;
    profile.name = short_text(doc, root, "name");
    const auto sensors = doc.find("sensors");
    const JsonPath sp = child(root, "sensors");
    if (sensors == doc.end()) refuse(sp, "missing");
    // Anything but a non-empty array is refused, and at most 64 entries are read.
    if (!sensors->is_array() || sensors->empty()) refuse(sp, "must be a non-empty array");
    if (sensors->size() > kMaxProfileSensors) refuse(sp, "has more than 64 sensors");
    for (size_t i = 0; i < sensors->size(); ++i) {
        const JsonPath p = child(sp, i);
        ProfileSensor s = read_sensor((*sensors)[i], p);
        // Each sensor is compared with every earlier one (at most 64 × 63 / 2 comparisons); the
        // refusal names the first holder, as in "is already the handle of sensors[1]".
        for (size_t k = 0; k < profile.sensors.size(); ++k) {
            if (profile.sensors[k].handle == s.handle)
                refuse(child(p, "handle"),
                       "is already the handle of sensors[" + std::to_string(k) + "]");
        }
        profile.sensors.push_back(std::move(s));
    }
    return profile;
}

}  // namespace

Result<DeviceProfile> parse_profile(std::string_view text) {
    // Checked here too, since a caller can hand in text that did not come from load_profile's
    // bounded read.
    if (text.size() > kMaxProfileBytes) return Error{"profile is larger than 64 KiB"};
    try {
        Result<json> doc = scenario::parse_json(text);
        if (!doc) return doc.error();
        return read_profile(*doc);
    } catch (const scenario::Refusal& r) {
        // The refusal's JSON path is mapped back to the line of its key in the text.
        return Error{scenario::place(scenario::line_of_path(text, r.path),
                                     scenario::path_text(r.path), r.what)};
    } catch (const json::exception& e) {
        return Error{scenario::place(1, "", e.what())};
    } catch (const std::bad_alloc&) {
        return Error{"line 1: out of memory"};
    }
}

}  // namespace qelvo::profile
