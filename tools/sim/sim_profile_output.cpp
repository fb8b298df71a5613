/*
 * Builds qelvo-sim's output in profile mode. profile_fields turns each profile sensor into a named
 * field with its axes, and marks whether a timestamp_jump fault gives it an extra stamp column.
 * format_profile_head takes format_head's text and splices the profile's lines or keys into it.
 * format_profile_sample writes one CSV row or JSON line per time. The fields, readings and marks
 * spans are parallel: index i of each is the same sensor, so readings (and any marks) must be
 * built in profile_fields order, with at least one reading per field.
 */
#include "tools/sim/sim_profile_output.h"

#include "tools/sim/sim_output.h"

namespace qelvo::sim {
namespace {

using ::aidl::android::hardware::sensors::SensorType;

// Uncalibrated sensors carry three values plus three biases, and rotation vectors carry four. Any
// other type gets no axis names, which makes it a single value: a bare column in CSV, or a scalar
// in JSON.
std::vector<std::string> axes_of(SensorType type) {
    switch (type) {
        case SensorType::ACCELEROMETER_UNCALIBRATED:
        case SensorType::GYROSCOPE_UNCALIBRATED:
        case SensorType::MAGNETIC_FIELD_UNCALIBRATED:
            return {"x", "y", "z", "bias_x", "bias_y", "bias_z"};
        case SensorType::ROTATION_VECTOR:
        case SensorType::GAME_ROTATION_VECTOR:
        case SensorType::GEOMAGNETIC_ROTATION_VECTOR:
            return {"x", "y", "z", "w"};
        case SensorType::ACCELEROMETER:
        case SensorType::GYROSCOPE:
        case SensorType::MAGNETIC_FIELD:
        case SensorType::GRAVITY:
        case SensorType::LINEAR_ACCELERATION:
            return {"x", "y", "z"};
        default:
            return {};
    }
}

void append_time_or_null(std::string& out, std::optional<double> t) {
    if (t) {
        append_time(out, *t);
    } else {
        out += "null";
    }
}

}  // namespace

std::vector<ProfileField> profile_fields(const profile::DeviceProfile& profile,
                                         std::span<const scenario::Fault> faults) {
    constexpr std::string_view kPrefix = "android.sensor.";
    std::vector<ProfileField> fields;
    for (const profile::ProfileSensor& s : profile.sensors) {
        std::string name = s.type_string.starts_with(kPrefix)
                               ? s.type_string.substr(kPrefix.size())
                               : s.type_string;
        // A dynamic sensor (an accessory's) is always named by its handle too, and does not
        // rename the device's own sensor of its type.
        size_t same = 0;
        // Only non-dynamic sensors of the same type count. Two gyroscopes both get _h suffixes.
        // One gyroscope plus a dynamic one gives same=1, so the device's gyroscope keeps its plain
        // name and only the dynamic one is suffixed.
        for (const profile::ProfileSensor& o : profile.sensors) same += o.type == s.type && !o.dynamic;
        if (same > 1 || s.dynamic) name += "_h" + std::to_string(s.handle);
        // A sensor is stamped if any timestamp_jump fault names its handle; several such faults
        // still add only one column.
        bool stamped = false;
        for (const scenario::Fault& f : faults)
            stamped = stamped || (f.sensor == s.handle && f.kind == scenario::FaultKind::timestamp_jump);
        fields.push_back({std::move(name), axes_of(s.type), stamped});
    }
    return fields;
}

std::string format_profile_head(Format format, uint32_t seed, const DeviceParams& params,
                                const profile::DeviceProfile& profile,
                                std::optional<double> significant_motion_s,
                                std::span<const scenario::Fault> faults) {
    std::string out = format_head(format, seed, params);
    if (format == Format::jsonl) {
        // format_head's object ends in "}}\n": the profile's keys go before its last brace.
        out.resize(out.size() - 2);
        out += ", \"profile\": \"" + profile.name + "\", \"significant_motion_s\": ";
        append_time_or_null(out, significant_motion_s);
        if (!faults.empty()) out += ", \"faults\": " + std::to_string(faults.size());
        out += "}\n";
        return out;
    }
    // The params' comment lines stay; the header row is replaced by the profile's.
    out.resize(out.rfind('\n', out.size() - 2) + 1);
    out += "# profile=" + profile.name + "\n# significant_motion_s=";
    if (significant_motion_s) {
        append_time(out, *significant_motion_s);
    } else {
        out += "none";
    }
    if (!faults.empty()) out += "\n# faults=" + std::to_string(faults.size());
    // Columns go t, then NAME_AXIS per axis, then NAME_t if stamped, e.g.
    // accelerometer_x,accelerometer_y,accelerometer_z,accelerometer_t.
    out += "\nt";
    for (const ProfileField& f : profile_fields(profile, faults)) {
        if (f.axes.empty()) out += ',' + f.name;
        for (const std::string& a : f.axes) out += ',' + f.name + '_' + a;
        if (f.stamped) out += ',' + f.name + "_t";
    }
    out += '\n';
    return out;
}

std::string format_profile_sample(Format format, double t, std::span<const ProfileField> fields,
                                  std::span<const profile::SensorReading> readings,
                                  std::span<const SampleMark> marks) {
    std::string out;
    if (format == Format::jsonl) out += "{\"t\": ";
    append_time(out, t);
    for (size_t i = 0; i < fields.size(); ++i) {
        const profile::SensorReading& r = readings[i];
        // A field with no axes still reads one value, values[0].
        const size_t n = fields[i].axes.empty() ? 1 : fields[i].axes.size();
        // Without a mark for field i, the sensor is never missing and its stamp column is not
        // written.
        const bool missing = i < marks.size() && marks[i].missing;
        const bool stamped = fields[i].stamped && i < marks.size();
        if (format == Format::csv) {
            for (size_t k = 0; k < n; ++k) {
                out += ',';
                // A missing sensor still gets its commas, so its cells are empty and later columns
                // stay aligned.
                if (!missing) append_float(out, r.values[k]);
            }
            if (stamped) {
                out += ',';
                if (!missing) append_time(out, marks[i].stamp_s);
            }
            continue;
        }
        out += ", \"" + fields[i].name + "\": ";
        // In JSON a missing sensor is one null, even when it has several axes.
        if (missing) {
            out += "null";
        } else if (fields[i].axes.empty()) {
            append_float(out, r.values[0]);
        } else {
            out += '[';
            for (size_t k = 0; k < n; ++k) {
                if (k != 0) out += ',';
                append_float(out, r.values[k]);
            }
            out += ']';
        }
        if (stamped) {
            out += ", \"" + fields[i].name + "_t\": ";
            // The stamp is null when the sample is missing, matching the empty CSV cell.
            append_time_or_null(out, missing ? std::nullopt : std::optional(marks[i].stamp_s));
        }
    }
    out += format == Format::jsonl ? "}\n" : "\n";
    return out;
}

}  // namespace qelvo::sim
