/*
 * Turns sensor events and sensor lists into text for the client tools: JSON lines, CSV rows, table
 * cells and fixed-width tables. payload_values is the one place that reads an event's payload
 * union. It flattens the union member into up to 16 floats plus an optional exact step count,
 * status and meta "what". Every event formatter works from that result. Strings from the service
 * are escaped for JSON, or have their control characters replaced before they reach a table, and
 * non-finite floats become JSON null.
 */
#include "tools/client/event_format.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "engine/scenario/record_format.h"

namespace qelvo::client {

namespace {

using Payload = Event::EventPayload;

// kNames is indexed by the payload's tag value, so its order must follow the tag numbering of
// EventPayload's members. A negative or larger tag gives "unknown".
const char* tag_name(int tag) {
    static constexpr const char* kNames[] = {"vec3",           "vec4",
                                             "uncal",          "meta",
                                             "scalar",         "stepCount",
                                             "heartRate",      "pose6DOF",
                                             "dynamic",        "additional",
                                             "data",           "headTracker",
                                             "limitedAxesImu", "limitedAxesImuUncal",
                                             "heading"};
    return tag >= 0 && tag < static_cast<int>(std::size(kNames)) ? kNames[tag] : "unknown";
}

std::string plain_float(float value) {
    char buf[32];
    // %.9g prints enough significant digits to round-trip any float; for example, 0.1f prints as
    // 0.100000001.
    std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(value));
    return buf;
}

// Control characters from another process must not reach a terminal as escape sequences.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Only bytes below 0x20 and DEL are replaced. Bytes from 0x80 up are kept, so UTF-8 names
        // pass through.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

// Values [from, to) of `p`; a step count as its exact integer.
std::string values_joined(const PayloadValues& p, size_t from, size_t to, const char* separator,
                          bool json) {
    // A step count ignores the range; it is only set for stepCount payloads, never together with
    // bias.
    if (p.step_count) return std::to_string(*p.step_count);
    std::string out;
    // The range is also capped at p.count, so asking past the stored values yields fewer values or
    // an empty string.
    for (size_t i = from; i < to && i < p.count; ++i) {
        if (i != from) out += separator;
        out += json ? json_float(p.values[i]) : plain_float(p.values[i]);
    }
    return out;
}

}  // namespace

PayloadValues payload_values(const Event& event) {
    PayloadValues p;
    const int tag = event.payload.getTag();
    p.payload = tag_name(tag);
    switch (tag) {
        case Payload::vec3: {
            const auto& v = event.payload.get<Payload::vec3>();
            p.values = {v.x, v.y, v.z};
            p.count = 3;
            // Only vec3 carries a status, so no other payload gets a status key or cell.
            p.status = static_cast<int>(v.status);
            break;
        }
        case Payload::vec4: {
            const auto& v = event.payload.get<Payload::vec4>();
            p.values = {v.x, v.y, v.z, v.w};
            p.count = 4;
            break;
        }
        case Payload::data:
            p.values = event.payload.get<Payload::data>().values;
            // All 16 floats of the data member are kept.
            p.count = 16;
            break;
        case Payload::uncal: {
            const auto& v = event.payload.get<Payload::uncal>();
            p.values = {v.x, v.y, v.z, v.xBias, v.yBias, v.zBias};
            p.count = 6;
            p.bias = true;
            break;
        }
        case Payload::scalar:
            p.values[0] = event.payload.get<Payload::scalar>();
            p.count = 1;
            break;
        case Payload::stepCount:
            p.step_count = event.payload.get<Payload::stepCount>();
            // The float copy is exact only up to 2^24, which is why the formatters print
            // step_count instead whenever it is set.
            p.values[0] = static_cast<float>(*p.step_count);
            p.count = 1;
            break;
        case Payload::meta:
            // A meta event sets only its "what" here; no values are filled in.
            p.what = static_cast<int32_t>(event.payload.get<Payload::meta>().what);
            break;
        default:
            break;  // members the service never writes: named, no values
    }
    return p;
}

// NaN and infinities are not valid JSON numbers, so they are written as null.
std::string json_float(float value) { return std::isfinite(value) ? plain_float(value) : "null"; }

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += "\"";
    return out;
}

std::string event_jsonl(const Event& event, int64_t read_ns) {
    namespace record = scenario::record;
    const PayloadValues p = payload_values(event);
    // Built by appending only: GCC 12 at -O3 misreports "literal + std::string" (-Wrestrict).
    std::string out = "{";
    const auto key = [&out](std::string_view name) {
        // A length above 1 means something already follows the opening brace, so every key but the
        // first is preceded by a separator.
        if (out.size() > 1) out += ", ";
        out += '"';
        out += name;
        out += "\": ";
    };
    key(record::kTimestamp);
    out += std::to_string(event.timestamp);
    key(record::kSensorHandle);
    out += std::to_string(event.sensorHandle);
    key(record::kSensorType);
    out += std::to_string(static_cast<int32_t>(event.sensorType));
    key(record::kPayload);
    out += '"';
    out += p.payload;
    out += '"';
    key(record::kValues);
    out += '[';
    // For an uncalibrated payload only the first three values go under values; the three biases
    // get their own key below.
    out += values_joined(p, 0, p.bias ? 3 : p.count, ", ", true);
    out += ']';
    if (p.bias) {
        key(kBiasKey);
        out += '[';
        out += values_joined(p, 3, 6, ", ", true);
        out += ']';
    }
    // The status and what keys appear only when the payload set them, so consumers must treat both
    // as optional.
    if (p.status) {
        key(record::kStatus);
        out += std::to_string(*p.status);
    }
    if (p.what) {
        key(record::kWhat);
        out += std::to_string(*p.what);
    }
    key(record::kReadNs);
    out += std::to_string(read_ns);
    out += '}';
    return out;
}

std::string event_csv_header() {
    namespace record = scenario::record;
    std::string out;
    // These columns must stay in the same order as the fields event_csv writes, followed by
    // kCsvValues value columns v0, v1, and so on.
    for (const std::string_view name : {record::kTimestamp, record::kSensorHandle,
                                        record::kSensorType, record::kPayload, record::kStatus,
                                        record::kWhat, record::kReadNs}) {
        if (!out.empty()) out += ',';
        out += name;
    }
    for (size_t i = 0; i < kCsvValues; ++i) out += ",v" + std::to_string(i);
    return out;
}

std::string event_csv(const Event& event, int64_t read_ns) {
    const PayloadValues p = payload_values(event);
    std::string out = std::to_string(event.timestamp);
    out += ",";
    out += std::to_string(event.sensorHandle);
    out += ",";
    out += std::to_string(static_cast<int32_t>(event.sensorType));
    out += ",";
    out += p.payload;
    out += ",";
    // An absent status or what still gets its comma, leaving an empty cell so the later columns
    // stay aligned.
    if (p.status) out += std::to_string(*p.status);
    out += ",";
    if (p.what) out += std::to_string(*p.what);
    out += ",";
    out += std::to_string(read_ns);
    // Always kCsvValues value cells. Cells past p.count stay empty, and a step count goes in v0 as
    // its exact integer.
    for (size_t i = 0; i < kCsvValues; ++i) {
        out += ",";
        if (i == 0 && p.step_count) {
            out += std::to_string(*p.step_count);
        } else if (i < p.count) {
            out += plain_float(p.values[i]);
        }
    }
    return out;
}

// The caller picks the number format (plain_float or json_float). An uncalibrated payload reads
// like "1 2 3 | bias 4 5 6".
std::string values_cell(const PayloadValues& p, std::string (*number)(float)) {
    if (p.step_count) return std::to_string(*p.step_count);
    std::string out;
    for (size_t i = 0; i < p.count; ++i) {
        if (i != 0) out += p.bias && i == 3 ? " | bias " : " ";
        out += number(p.values[i]);
    }
    // what is appended with no separator, so for a meta event with no values the cell is just
    // "what=<n>".
    if (p.what) out += "what=" + std::to_string(*p.what);
    return out;
}

const char* unit_of(SensorType type) {
    switch (type) {
        case SensorType::ACCELEROMETER:
        case SensorType::ACCELEROMETER_UNCALIBRATED:
        case SensorType::GRAVITY:
        case SensorType::LINEAR_ACCELERATION:
            return "m/s^2";
        case SensorType::GYROSCOPE:
        case SensorType::GYROSCOPE_UNCALIBRATED:
            return "rad/s";
        case SensorType::MAGNETIC_FIELD:
        case SensorType::MAGNETIC_FIELD_UNCALIBRATED:
            return "uT";
        case SensorType::LIGHT:
            return "lx";
        case SensorType::PRESSURE:
            return "hPa";
        case SensorType::PROXIMITY:
            return "cm";
        case SensorType::STEP_COUNTER:
            return "steps";
        case SensorType::HINGE_ANGLE:
            return "deg";
        default:
            return "";  // rotation vectors, step detector, significant motion: unitless
    }
}

std::string sensor_jsonl(const SensorInfo& s) {
    std::string out = "{";
    auto field = [&out](const char* name, const std::string& value) {
        // Like key in event_jsonl: a separator goes before every field but the first. Values
        // arrive already formatted, with strings escaped by json_string and floats through
        // json_float.
        if (out.size() > 1) out += ", ";
        out += "\"";
        out += name;
        out += "\": ";
        out += value;
    };
    field("sensorHandle", std::to_string(s.sensorHandle));
    field("name", json_string(s.name));
    field("vendor", json_string(s.vendor));
    field("version", std::to_string(s.version));
    field("type", std::to_string(static_cast<int32_t>(s.type)));
    field("typeAsString", json_string(s.typeAsString));
    field("maxRange", json_float(s.maxRange));
    field("resolution", json_float(s.resolution));
    field("power", json_float(s.power));
    field("minDelayUs", std::to_string(s.minDelayUs));
    field("fifoReservedEventCount", std::to_string(s.fifoReservedEventCount));
    field("fifoMaxEventCount", std::to_string(s.fifoMaxEventCount));
    field("requiredPermission", json_string(s.requiredPermission));
    field("maxDelayUs", std::to_string(s.maxDelayUs));
    field("flags", std::to_string(s.flags));
    out += "}";
    return out;
}

namespace {

// The type string without the platform's "android.sensor." prefix.
std::string short_type(const std::string& type) {
    constexpr std::string_view kPrefix = "android.sensor.";
    // Types without the prefix are returned whole.
    return type.starts_with(kPrefix) ? type.substr(kPrefix.size()) : type;
}

// `v` in at most `width` characters: 6 significant digits, fewer, or an exponent.
std::string compact(double v, int width) {
    char buf[64];
    // Tries each form in turn and keeps the first that fits. For 0.000123456 at width 8, %.6g
    // gives 11 characters and %.4g gives 9, so %.1e gives 1.2e-04. If nothing fits, the %.1e text
    // stays and the caller's precision cuts it.
    for (const char* form : {"%.6g", "%.4g", "%.1e"}) {
        std::snprintf(buf, sizeof(buf), form, v);
        if (static_cast<int>(std::string_view(buf).size()) <= width) break;
    }
    return buf;
}

std::string wide_sensor_table(const std::vector<SensorInfo>& sensors) {
    std::string out;
    char row[512];
    // The header widths match the row format below, so the column titles sit over their columns.
    std::snprintf(row, sizeof(row), "%-6s %-28s %-6s %-4s %-36s %10s %10s %6s %8s %8s %5s\n",
                  "handle", "name", "vendor", "type", "typeAsString", "maxRange", "resolution",
                  "power", "minDelay", "maxDelay", "flags");
    out += row;
    for (const SensorInfo& s : sensors) {
        // Each string gets both a width and a precision (%-28.28s), so long text is cut rather
        // than pushing later columns. Every string from the service passes through printable
        // first.
        std::snprintf(row, sizeof(row),
                      "%-6" PRId32 " %-28.28s %-6.6s %-4" PRId32
                      " %-36.36s %10.6g %10.6g %6.3g %8" PRId32 " %8" PRId32 " %5" PRId32 "\n",
                      s.sensorHandle, printable(s.name).c_str(), printable(s.vendor).c_str(),
                      static_cast<int32_t>(s.type), printable(s.typeAsString).c_str(),
                      static_cast<double>(s.maxRange), static_cast<double>(s.resolution),
                      static_cast<double>(s.power), s.minDelayUs, s.maxDelayUs, s.flags);
        out += row;
    }
    return out;
}

}  // namespace

std::string sensor_table(const std::vector<SensorInfo>& sensors, bool wide) {
    if (wide) return wide_sensor_table(sensors);
    std::string out;
    char row[256];
    std::snprintf(row, sizeof(row), "%-3s %-27s %-27s %8s %10s\n", "h", "name", "type", "maxRange",
                  "resolution");
    out += row;
    for (const SensorInfo& s : sensors) {
        // %8.8s and %10.10s cut compact's output if even its exponent form is too wide, keeping
        // the narrow table's columns fixed.
        std::snprintf(row, sizeof(row), "%-3" PRId32 " %-27.27s %-27.27s %8.8s %10.10s\n",
                      s.sensorHandle, printable(s.name).c_str(),
                      printable(short_type(s.typeAsString)).c_str(),
                      compact(s.maxRange, 8).c_str(), compact(s.resolution, 10).c_str());
        out += row;
    }
    return out;
}

}  // namespace qelvo::client
