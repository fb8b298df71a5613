// How qelvo-sensorctl prints sensors and events.
//
// Events come out of memory another process writes, so nothing here trusts them: any tag, any
// float (a non-finite one prints as null in JSON and as nan/inf in CSV and tables). Floats carry
// 9 significant digits, enough to read back the exact single-precision value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/SensorInfo.h"
#include "engine/scenario/record_format.h"

namespace qelvo::client {

using ::aidl::android::hardware::sensors::Event;
using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;

// The printable content of one event's payload.
//  - uncal: values are x, y, z then the biases x, y, z (count 6, `bias` true);
//  - stepCount: values[0] is the count as a float (for charts), `step_count` the exact count.
struct PayloadValues {
    const char* payload = "";  // the member's name: "vec3", "vec4", "data", "scalar", "meta"...
    std::array<float, 16> values{};
    size_t count = 0;             // 3, 4, 6, 16, 1 or 0 for the members the service writes
    std::optional<int> status;    // vec3 only
    std::optional<int32_t> what;  // meta only
    bool bias = false;            // uncal: the last three values are the biases
    std::optional<int64_t> step_count;  // stepCount only
};

PayloadValues payload_values(const Event& event);

// "%.9g", or "null" when the value is not finite (JSON has no nan or inf).
std::string json_float(float value);
// A JSON string literal with quotes, backslashes and control characters escaped.
std::string json_string(const std::string& text);

// {"timestamp": NS, "sensorHandle": H, "sensorType": T, "payload": "vec3", "values": [...],
// "status": 3, "read_ns": NS}; "status" only for vec3, "what" only for meta. An uncal payload
// has its reading in "values" and its biases in "bias": [bx, by, bz] (after "values"); a step
// count is one exact integer in "values".
std::string event_jsonl(const Event& event, int64_t read_ns);

// CSV rows: fixed columns, then kCsvValues value columns v0..v15, empty where the payload has
// fewer values; every row has as many fields as the header.
inline constexpr size_t kCsvValues = 16;
std::string event_csv_header();
std::string event_csv(const Event& event, int64_t read_ns);

// The unit of a sensor type's values ("m/s^2", "rad/s", "uT", "lx", "hPa", "cm", "steps",
// "deg"), "" when unitless (rotation vectors, step detector, significant motion, and any type
// this table does not know).
const char* unit_of(SensorType type);

// The values of an event as a table cell: numbers separated by blanks, each through `number`;
// an uncal payload as "x y z | bias bx by bz", a step count as its exact integer, a meta event
// as "what=N".
std::string values_cell(const PayloadValues& p, std::string (*number)(float));

// The record line's key for an uncal payload's biases.
inline constexpr const char* kBiasKey = ::qelvo::scenario::record::kBias.data();

// One JSON line per sensor with the record's field names, in field order.
std::string sensor_jsonl(const SensorInfo& info);
// A table of the list: a header row and one row per sensor. Each line fits 79 columns (a handle of 3 digits or fewer,
// name, type without "android.sensor.", maxRange, resolution; a longer name or type is cut),
// unless `wide`: then every field but the FIFO counts and permission, 137 columns.
std::string sensor_table(const std::vector<SensorInfo>& sensors, bool wide = false);

}  // namespace qelvo::client
