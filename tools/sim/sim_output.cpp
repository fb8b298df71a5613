/*
 * Renders qelvo-sim's plain (profile-less) output as text, in CSV or JSON Lines. for_each_param
 * and for_each_field list names and values in one fixed order. The head's column names and every
 * later row come from the same walk, so they always line up. Floats are written with nine
 * significant digits, which reads back as the same float; times use the shortest form that reads
 * back as the same double. format_head writes the seed and device parameters once; format_sample
 * writes one line per time.
 */
#include "tools/sim/sim_output.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <span>

namespace qelvo::sim {
namespace {

void append_array(std::string& out, std::span<const float> values) {
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += ',';
        // Elements are comma-separated with no spaces, which is valid JSON and also a single
        // CSV-safe token only inside the '#' comment lines.
        append_float(out, values[i]);
    }
    out += ']';
}

// The parameters by name, in DeviceParams order; scalars are one-element spans.
template <typename Fn>
void for_each_param(const DeviceParams& p, Fn&& fn) {
    fn("yaw_base_deg", std::span<const float>(&p.yaw_base_deg, 1), false);
    fn("pitch_base_deg", std::span<const float>(&p.pitch_base_deg, 1), false);
    fn("roll_base_deg", std::span<const float>(&p.roll_base_deg, 1), false);
    fn("yaw_drift_dps", std::span<const float>(&p.yaw_drift_dps, 1), false);
    fn("pitch_drift_dps", std::span<const float>(&p.pitch_drift_dps, 1), false);
    fn("roll_drift_dps", std::span<const float>(&p.roll_drift_dps, 1), false);
    fn("wobble_amp_deg", std::span<const float>(&p.wobble_amp_deg, 1), false);
    fn("accel_amp", std::span<const float>(&p.accel_amp, 1), false);
    fn("phase", std::span<const float>(p.phase), true);
    fn("sway_freq", std::span<const float>(p.sway_freq), true);
    fn("wobble_freq", std::span<const float>(p.wobble_freq), true);
    fn("mag_base", std::span<const float>(p.mag_base), true);
}

// The sample's fields by name, in MotionSample order.
template <typename Fn>
void for_each_field(const MotionSample& s, Fn&& fn) {
    fn("accel", std::span<const float>(s.accel), "xyz");
    fn("gravity", std::span<const float>(s.gravity), "xyz");
    fn("linear_accel", std::span<const float>(s.linear_accel), "xyz");
    fn("gyro", std::span<const float>(s.gyro), "xyz");
    fn("mag", std::span<const float>(s.mag), "xyz");
    fn("quat", std::span<const float>(s.quat), "xyzw");
    fn("light_lux", std::span<const float>(&s.light_lux, 1), nullptr);
}

}  // namespace

void append_float(std::string& out, float v) {
    char buf[32];
    // %.9g is enough digits for any float to read back exactly. Even a long value such as
    // "-1.17549435e-38" (15 characters) fits the buffer, and n is the length written.
    const int n = std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(v));
    out.append(buf, static_cast<size_t>(n));
}

void append_time(std::string& out, double t) {
    char buf[32];
    // With no format or precision, to_chars writes the shortest text that parses back to the same
    // double. At most 24 characters are needed, well inside 32.
    const auto result = std::to_chars(buf, buf + sizeof(buf), t);
    out.append(buf, result.ptr);
}

std::string format_head(Format format, uint32_t seed, const DeviceParams& params) {
    std::string out;
    if (format == Format::jsonl) {
        out += "{\"seed\": " + std::to_string(seed) + ", \"params\": {";
        bool first = true;
        for_each_param(params, [&](const char* name, std::span<const float> v, bool array) {
            // The first flag leaves out the separator before the first parameter, so the object
            // reads {"yaw_base_deg": …, …}.
            out += first ? "\"" : ", \"";
            first = false;
            out += name;
            out += "\": ";
            if (array) {
                append_array(out, v);
            } else {
                append_float(out, v[0]);
            }
        });
        out += "}}\n";
        return out;
    }
    // In CSV the seed and parameters go in '#' comment lines, so a reader can skip them before the
    // header row.
    out += "# seed=" + std::to_string(seed) + "\n";
    for_each_param(params, [&](const char* name, std::span<const float> v, bool array) {
        out += "# ";
        out += name;
        out += '=';
        if (array) {
            append_array(out, v);
        } else {
            append_float(out, v[0]);
        }
        out += '\n';
    });
    out += 't';
    // A default MotionSample is passed only for its field names. The header expands to t, three
    // axes each for accel, gravity, linear_accel, gyro and mag, four for quat, and light_lux: 21
    // columns.
    for_each_field(MotionSample{}, [&](const char* name, std::span<const float>, const char* axes) {
        if (axes == nullptr) {
            out += ',';
            out += name;
            return;
        }
        for (const char* a = axes; *a != '\0'; ++a) {
            out += ',';
            out += name;
            out += '_';
            out += *a;
        }
    });
    out += '\n';
    return out;
}

std::string format_sample(Format format, double t, const MotionSample& sample) {
    std::string out;
    if (format == Format::jsonl) {
        out += "{\"t\": ";
        append_time(out, t);
        // Array fields become JSON arrays and light_lux a bare number, matching the line shape
        // given in the usage text.
        for_each_field(sample, [&](const char* name, std::span<const float> v, const char* axes) {
            out += ", \"";
            out += name;
            out += "\": ";
            if (axes == nullptr) {
                append_float(out, v[0]);
            } else {
                append_array(out, v);
            }
        });
        out += "}\n";
        return out;
    }
    append_time(out, t);
    // The names are ignored here; the values come in for_each_field's order, which is the header's
    // column order.
    for_each_field(sample, [&](const char*, std::span<const float> v, const char*) {
        for (float x : v) {
            out += ',';
            append_float(out, x);
        }
    });
    out += '\n';
    return out;
}

}  // namespace qelvo::sim
