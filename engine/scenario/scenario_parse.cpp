// The scenario document, value by value. Faults are raised inside as a Refusal carrying the path
// of the value (json_values.h); the entry point turns it into a message with the line of that
// path's key.
#include "engine/scenario/scenario_parse.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/scenario/fault_parse.h"
#include "engine/scenario/json_lines.h"
#include "engine/scenario/json_values.h"
#include "engine/scenario/replay_parse.h"
#include "engine/scenario/text_lines.h"

namespace qelvo::scenario {
namespace {

using nlohmann::json;

using Path = JsonPath;

// Bound on the scenario name's length in characters; the check in read_scenario also requires at
// least one character, all printable ASCII.
constexpr size_t kMaxNameLength = 64;

// Degrees to radians, applied to every angle the document gives; 90 * kDeg is pi/2.
constexpr double kDeg = std::numbers::pi / 180.0;
// Longest duration_s accepted, in seconds; a longer value is refused by number(), and zero is
// refused separately in read_segment.
constexpr double kMaxDuration = 1e6;
// A turn's average rate, degrees a second: its peak (15/8 of it) stays a finite, representable
// body rate however short the segment; the gyroscope saturates far below it. A `to` turn is
// taken as the longest, 180 degrees, since its angle depends on where the timeline stands.
constexpr double kMaxTurnRateDps = 36000.0;
// Longest profile path a document may give, so that what it carries fits its transport.
constexpr size_t kMaxFileName = 4096;

// Each angle is optional and defaults to 0, so an empty object gives the pose with azimuth, pitch
// and roll all zero. The ranges are checked in degrees before conversion: azimuth -360 to 360,
// pitch -90 to 90, roll -180 to 180.
Quat read_pose(const json& j, const Path& p) {
    object_at(j, p);
    only_keys(j, p, {"azimuth_deg", "pitch_deg", "roll_deg"});
    const Pose pose{number_or(j, p, "azimuth_deg", -360, 360, 0) * kDeg,
                    number_or(j, p, "pitch_deg", -90, 90, 0) * kDeg,
                    number_or(j, p, "roll_deg", -180, 180, 0) * kDeg};
    return quat_of(pose);
}

// "x", "-y", ... or [x, y, z]; returned unit length.
Vec3 read_axis(const json& obj, const Path& p, std::string_view key, Vec3 fallback) {
    const auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    const Path at = child(p, key);
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        // A single leading '-' negates the axis: "-y" gives {0, -1, 0}. "--y" leaves "-y" as the
        // name, which matches none of the three and is refused.
        const bool neg = !s.empty() && s[0] == '-';
        const std::string name = neg ? s.substr(1) : s;
        const double k = neg ? -1.0 : 1.0;
        if (name == "x") return {k, 0, 0};
        if (name == "y") return {0, k, 0};
        if (name == "z") return {0, 0, k};
        refuse(at, "must be x, y, z, -x, -y, -z or [x, y, z]");
    }
    if (!it->is_array() || it->size() != 3) refuse(at, "must be x, y, z, -x, -y, -z or [x, y, z]");
    double v[3];
    for (size_t i = 0; i < 3; ++i) {
        const json& e = (*it)[i];
        // Each component must be finite and at most 1e6 in magnitude, so the sum of squares below
        // stays finite.
        if (!e.is_number() || !std::isfinite(e.get<double>()) || std::fabs(e.get<double>()) > 1e6)
            refuse(child(at, i), "must be a finite number");
        v[i] = e.get<double>();
    }
    // Normalised by length: [3, 0, 4] has n = 5 and gives {0.6, 0, 0.8}.
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as !(n > 1e-9) so that a NaN length is refused too.
    if (!(n > 1e-9)) refuse(at, "must not be zero");
    return {v[0] / n, v[1] / n, v[2] / n};
}

// `axes` is 1 or 3, from kNoiseLimits for the sensor. Defaults: no white noise, no bias walk, a
// walk step of 1 s, and neither quantise nor clip.
NoiseSpec read_noise(const json& j, const Path& p, size_t axes) {
    object_at(j, p);
    only_keys(j, p, {"white_sd", "bias", "bias_walk_sd", "bias_walk_step_s", "quantise", "clip"});
    NoiseSpec spec;
    spec.white_sd = number_or(j, p, "white_sd", 0, 1e4, 0);
    spec.bias_walk_sd = number_or(j, p, "bias_walk_sd", 0, 1e4, 0);
    spec.bias_walk_step_s = number_or(j, p, "bias_walk_step_s", 0.1, 3600, 1.0);
    spec.quantise = boolean(j, p, "quantise").value_or(false);
    spec.clip = boolean(j, p, "clip").value_or(false);
    const auto bias = j.find("bias");
    if (bias != j.end()) {
        const Path at = child(p, "bias");
        // A bare number is taken only for a one-axis sensor; there a one-element array is also
        // accepted. A three-axis sensor needs exactly three numbers, each within ±10000.
        if (bias->is_number() && axes == 1) {
            spec.bias[0] = *number(j, p, "bias", -1e4, 1e4);
        } else {
            if (!bias->is_array() || bias->size() != axes)
                refuse(at, axes == 1 ? "must be a number" : "must be [x, y, z]");
            for (size_t i = 0; i < axes; ++i) {
                const json& e = (*bias)[i];
                if (!e.is_number() || !std::isfinite(e.get<double>()) ||
                    std::fabs(e.get<double>()) > 1e4)
                    refuse(child(at, i), "must be a number in [-10000, 10000]");
                spec.bias[i] = e.get<double>();
            }
        }
    }
    return spec;
}

// `set` sets a world quantity from the segment's start, `ramp` ramps it over the segment.
std::optional<WorldChange> read_change(const json& j, const Path& p, const Segment& seg,
                                       std::string_view set, std::string_view ramp, double lo,
                                       double hi) {
    // Both keys are read first so that giving both is refused at the ramp key, e.g. altitude_m
    // together with climb_to_m.
    const std::optional<double> at = number(j, p, set, lo, hi);
    const std::optional<double> to = number(j, p, ramp, lo, hi);
    if (at && to) refuse(child(p, ramp), "not with " + std::string(set) + " in one segment");
    // A ramp spans the whole segment, so it needs a finite duration. The caller must therefore set
    // seg.duration_s before this runs; an open-ended last segment cannot ramp.
    if (to && !std::isfinite(seg.duration_s))
        refuse(child(p, ramp), "needs a duration (it spans the segment)");
    // The flag tells the layout whether the value applies from the segment's start (false) or is
    // reached at its end (true).
    if (at) return WorldChange{*at, false};
    if (to) return WorldChange{*to, true};
    return std::nullopt;
}

// Ranges: altitude -500 to 9000 m, hinge 0 to 360 degrees, proximity 0 to 10000 cm. Absent keys
// stay empty, and the source then carries the previous segment's value forward.
void read_world(const json& j, const Path& p, Segment& seg) {
    seg.altitude_m = read_change(j, p, seg, "altitude_m", "climb_to_m", -500, 9000);
    seg.hinge_deg = read_change(j, p, seg, "hinge_deg", "fold_to_deg", 0, 360);
    seg.proximity_cm = number(j, p, "proximity_cm", 0, 1e4);
}

// `index`, `last` and `loop` drive the pose and duration rules below. `traces` is shared across
// the whole timeline, so each replay is read against what earlier ones left of the sample budget.
Segment read_segment(const json& j, const Path& p, size_t index, bool last, bool loop,
                     const TraceFileReader& read_trace, ReplayTraces& traces) {
    object_at(j, p);
    const std::optional<std::string> type = text(j, p, "type");
    if (!type) refuse(child(p, "type"), "missing");
    Segment seg;
    // Read before the type is known. The handheld key list leaves light_lux out, so only_keys
    // refuses it there.
    seg.light_lux = number(j, p, "light_lux", 0, 1e5);
    const Path type_path = child(p, "type");
    if (*type == "hold") {
        seg.kind = SegmentKind::hold;
        only_keys(j, p, {"type", "duration_s", "light_lux", "pose", "altitude_m", "climb_to_m", "hinge_deg", "fold_to_deg", "proximity_cm"});
        if (const auto it = j.find("pose"); it != j.end()) {
            // Later segments start where the previous one ended, so a pose is accepted only on
            // segment 0.
            if (index != 0)
                refuse(child(p, "pose"), "only the first segment sets a pose; rotate to reach one");
            seg.pose = read_pose(*it, child(p, "pose"));
        }
    } else if (*type == "rotate") {
        seg.kind = SegmentKind::rotate;
        only_keys(j, p,
                  {"type", "duration_s", "light_lux", "to", "by_deg", "axis", "frame", "altitude_m", "climb_to_m", "hinge_deg", "fold_to_deg", "proximity_cm"});
        const bool to = j.contains("to");
        const bool by = j.contains("by_deg");
        // to == by holds both when neither key is given and when both are.
        if (to == by) refuse(p, "needs exactly one of to and by_deg");
        if (to) {
            if (j.contains("axis") || j.contains("frame"))
                refuse(child(p, "to"), "takes no axis or frame");
            // An absolute target pose; the source computes the turn from wherever the timeline
            // stands at this point.
            seg.pose = read_pose(j["to"], child(p, "to"));
        } else {
            // ±36000 degrees is at most 100 full turns.
            seg.angle_rad = *number(j, p, "by_deg", -36000, 36000) * kDeg;
            // An axis is required for a by_deg turn, so read_axis's z fallback is never taken
            // here.
            if (!j.contains("axis")) refuse(child(p, "axis"), "missing");
            seg.axis = read_axis(j, p, "axis", {0, 0, 1});
            const std::string frame = text(j, p, "frame").value_or("device");
            if (frame != "device" && frame != "world")
                refuse(child(p, "frame"), "must be device or world");
            seg.world_axis = frame == "world";
        }
    } else if (*type == "shake") {
        seg.kind = SegmentKind::shake;
        only_keys(j, p,
                  {"type", "duration_s", "light_lux", "axis", "amplitude_mps2", "frequency_hz",
                   "angle_deg", "altitude_m", "climb_to_m", "hinge_deg", "fold_to_deg", "proximity_cm"});
        // Shake defaults: x axis, 3 m/s² at 4 Hz, no rotation.
        seg.axis = read_axis(j, p, "axis", {1, 0, 0});
        seg.amplitude_mps2 = number_or(j, p, "amplitude_mps2", 0, 200, 3.0);
        seg.frequency_hz = number_or(j, p, "frequency_hz", 0.01, 100, 4.0);
        seg.shake_angle_rad = number_or(j, p, "angle_deg", 0, 90, 0) * kDeg;
    } else if (*type == "walk") {
        seg.kind = SegmentKind::walk;
        only_keys(j, p,
                  {"type", "duration_s", "light_lux", "step_hz", "vertical_mps2", "forward_mps2",
                   "lateral_mps2", "sway_deg", "altitude_m", "climb_to_m", "hinge_deg", "fold_to_deg", "proximity_cm"});
        // Walk defaults: 1.8 steps a second, 2 m/s² vertical, 1 m/s² forward, 0.5 m/s² lateral, 2
        // degrees of sway.
        seg.step_hz = number_or(j, p, "step_hz", 0.1, 10, 1.8);
        seg.vertical_mps2 = number_or(j, p, "vertical_mps2", 0, 100, 2.0);
        seg.forward_mps2 = number_or(j, p, "forward_mps2", 0, 100, 1.0);
        seg.lateral_mps2 = number_or(j, p, "lateral_mps2", 0, 100, 0.5);
        seg.sway_rad = number_or(j, p, "sway_deg", 0, 45, 2.0) * kDeg;
    } else if (*type == "handheld") {
        seg.kind = SegmentKind::handheld;
        only_keys(j, p, {"type", "duration_s", "altitude_m", "climb_to_m", "hinge_deg", "fold_to_deg", "proximity_cm"});
    } else if (*type == "replay") {
        seg.kind = SegmentKind::replay;
        // The export-format keys (files, platform) are accepted only when a format is named;
        // otherwise a single file is read as the native format.
        if (j.contains("format"))
            only_keys(j, p,
                      {"type", "duration_s", "light_lux", "format", "file", "files", "platform",
                       "interpolation", "altitude_m", "climb_to_m", "hinge_deg", "fold_to_deg",
                       "proximity_cm"});
        else
            only_keys(j, p,
                      {"type", "duration_s", "light_lux", "file", "interpolation", "altitude_m",
                       "climb_to_m", "hinge_deg", "fold_to_deg", "proximity_cm"});
        read_replay(j, p, read_trace, traces, seg);
        // A trace with a positive span sets the duration; an explicit duration_s read just below
        // overrides it.
        if (seg.trace->span_s > 0.0) seg.duration_s = seg.trace->span_s;
    } else {
        refuse(type_path, "unknown segment type \"" + *type + "\"");
    }
    // number() lets 0 through, so zero is refused here with its own message.
    if (const auto d = number(j, p, "duration_s", 0, kMaxDuration)) {
        if (!(*d > 0.0)) refuse(child(p, "duration_s"), "must be more than 0");
        seg.duration_s = *d;
    }
    // A missing duration is refused in this order: any segment of a looped timeline, then any
    // segment but the last, then a rotate even when last.
    if (!std::isfinite(seg.duration_s)) {
        if (loop)
            refuse(child(p, "duration_s"), "missing (a looped timeline needs every duration)");
        if (!last)
            refuse(child(p, "duration_s"), "missing (only the last segment may be open-ended)");
        if (seg.kind == SegmentKind::rotate) refuse(child(p, "duration_s"), "missing");
    }
    if (seg.kind == SegmentKind::rotate) {
        // A to turn is counted as 180 degrees. For example, by_deg 90 over 0.002 s is 45000
        // degrees a second and is refused; a to turn needs at least 0.005 s. The duration is
        // finite and positive here, so the division is well defined.
        const double turn_deg = seg.pose ? 180.0 : std::fabs(seg.angle_rad) / kDeg;
        if (turn_deg / seg.duration_s > kMaxTurnRateDps)
            refuse(child(p, "duration_s"),
                   "too short for the turn (more than 36000 degrees a second)");
    }
    // Runs last because a ramp checks the duration that is only final by now.
    read_world(j, p, seg);
    return seg;
}

std::shared_ptr<const Scenario> read_scenario(const json& doc,
                                              const TraceFileReader& read_trace) {
    ReplayTraces traces;
    const Path root;
    // Refusals at the empty root path name no field.
    if (!doc.is_object()) refuse(root, "the document must be an object");
    only_keys(doc, root,
              {"name", "seed", "mode", "profile", "loop", "start_s", "light_lux", "field",
               "noise", "timeline", "faults"});
    auto sc = std::make_shared<Scenario>();
    if (auto name = text(doc, root, "name")) {
        // Shown by tools and the console: short, printable ASCII only.
        const bool printable =
            std::all_of(name->begin(), name->end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        if (name->empty() || name->size() > kMaxNameLength || !printable)
            refuse(child(root, "name"), "must be 1 to 64 printable ASCII characters");
        sc->name = std::move(*name);
    }
    if (const auto it = doc.find("seed"); it != doc.end()) {
        // Only a non-negative JSON integer fits; negative numbers and fractions are refused, as is
        // anything above 2^32 - 1.
        if (!it->is_number_unsigned() || it->get<uint64_t>() > 0xffffffffull)
            refuse(child(root, "seed"), "must be an integer in [0, 4294967295]");
        sc->seed = static_cast<uint32_t>(it->get<uint64_t>());
    }
    if (const auto mode = text(doc, root, "mode")) {
        if (*mode == "platform")
            sc->mode = ScenarioMode::platform;
        else if (*mode == "default")
            sc->mode = ScenarioMode::default_mode;
        else
            refuse(child(root, "mode"), "must be default or platform");
    }
    if (auto profile = text(doc, root, "profile")) {
        // Read by the service at its start; a name or a path, as the profile property takes.
        if (profile->empty() || profile->size() > kMaxFileName ||
            profile->find('\0') != std::string::npos)
            refuse(child(root, "profile"), "must be a profile name or path of 1 to 4096 bytes");
        sc->profile = std::move(*profile);
    }
    // When absent, the scenario-wide light and field values keep the Scenario's own defaults.
    sc->loop = boolean(doc, root, "loop").value_or(false);
    sc->start_s = number_or(doc, root, "start_s", 0, 1e9, 0.0);
    sc->light_lux = number_or(doc, root, "light_lux", 0, 1e5, sc->light_lux);
    if (const auto it = doc.find("field"); it != doc.end()) {
        const Path p = child(root, "field");
        object_at(*it, p);
        only_keys(*it, p, {"intensity_ut", "inclination_deg", "declination_deg"});
        sc->field.intensity_ut = number_or(*it, p, "intensity_ut", 0, 1000, sc->field.intensity_ut);
        sc->field.inclination_deg =
            number_or(*it, p, "inclination_deg", -90, 90, sc->field.inclination_deg);
        sc->field.declination_deg =
            number_or(*it, p, "declination_deg", -180, 180, sc->field.declination_deg);
    }
    if (const auto it = doc.find("noise"); it != doc.end()) {
        const Path p = child(root, "noise");
        object_at(*it, p);
        // Each key is matched against kNoiseLimits names, and the index found selects both the
        // spec slot and the sensor's axis count.
        for (const auto& [key, value] : it->items()) {
            size_t found = kNoisySensorCount;
            for (size_t s = 0; s < kNoisySensorCount; ++s)
                if (kNoiseLimits[s].name == key) found = s;
            if (found == kNoisySensorCount) refuse(child(p, key), "unknown sensor");
            sc->noise[found] = read_noise(value, child(p, key), kNoiseLimits[found].axes);
        }
    }
    const auto timeline = doc.find("timeline");
    const Path tp = child(root, "timeline");
    if (timeline == doc.end()) refuse(tp, "missing");
    if (!timeline->is_array() || timeline->empty()) refuse(tp, "must be a non-empty array");
    // The array's size is checked before any segment is read.
    if (timeline->size() > kMaxSegments) refuse(tp, "has more than 2000 segments");
    for (size_t i = 0; i < timeline->size(); ++i) {
        // The last element alone may be open-ended; loop is read before the timeline because it
        // tightens the duration rule.
        sc->timeline.push_back(read_segment((*timeline)[i], child(tp, i), i,
                                            i + 1 == timeline->size(), sc->loop, read_trace,
                                            traces));
    }
    if (const auto it = doc.find("faults"); it != doc.end())
        sc->faults = read_faults(*it, child(root, "faults"));
    // The size limit is checked on the compact form, so a document within 64 KiB as written can
    // still be refused here if its compact form is larger.
    sc->document = doc.dump();
    // What describe echoes must fit its reply, whatever the document's own spelling.
    if (sc->document.size() > kMaxScenarioBytes)
        refuse(root, "the document is larger than 64 KiB once written compactly");
    return sc;
}

}  // namespace

// An empty reader is passed on as an empty TraceFileReader.
ScenarioResult parse_scenario(std::string_view text, const TraceReader& read_trace) {
    if (!read_trace) return parse_scenario_files(text, TraceFileReader{});
    return parse_scenario_files(text, TraceFileReader([&read_trace](std::string_view name,
                                                              const TraceFileKind& kind,
                                                              size_t budget) -> TraceResult {
        // Only the native format can be served through a TraceReader, which takes a name and
        // budget but no kind.
        if (kind.format != TraceFormat::native)
            return Error{"traces of an export format cannot be read here"};
        return read_trace(name, budget);
    }));
}

ScenarioResult parse_scenario_files(std::string_view text, const TraceFileReader& read_trace) {
    // Oversized text is refused before parsing, without a line number.
    if (text.size() > kMaxScenarioBytes) return Error{"scenario is larger than 64 KiB"};
    try {
        Result<json> doc = parse_json(text);
        if (!doc) return doc.error();
        return read_scenario(*doc, read_trace);
    } catch (const Refusal& r) {
        // A Refusal carries the JSON path of the offending value; line_of_path finds the line of
        // that path's key in the original text for the message.
        return Error{place(line_of_path(text, r.path), path_text(r.path), r.what)};
    } catch (const json::exception& e) {
        return Error{place(1, "", e.what())};
    } catch (const std::bad_alloc&) {
        return Error{"line 1: out of memory"};
    }
}

}  // namespace qelvo::scenario
