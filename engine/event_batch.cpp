/*
 * Turns one sensor's share of a MotionSample into a sensor event. The handle is looked up in the
 * sensor table, and the entry's value kind picks both the sample field and the payload variant.
 * Vec3 and light values are clamped to the entry's max_range. The payload is built in a local, so
 * `out` is written only once the lookup has succeeded.
 */
#include "engine/event_batch.h"

#include <algorithm>

namespace qelvo {

namespace {

using ::aidl::android::hardware::sensors::SensorStatus;
using ::aidl::android::hardware::sensors::SensorType;
using Payload = SensorEvent::EventPayload;

// A sensor saturates at its range: values beyond it read as the range, as the hardware reports
// them. The hand-held model stays well inside every range, so its events are unchanged.
float saturated(float v, float lo, float hi) { return std::clamp(v, lo, hi); }

// Each axis is clamped on its own to [-range, range]: with range 19.6, an x of 25 reads 19.6 while
// y and z pass unchanged.
Payload::Vec3 vec3_of(const std::array<float, 3>& v, float range) {
    Payload::Vec3 out;
    out.x = saturated(v[0], -range, range);
    out.y = saturated(v[1], -range, range);
    out.z = saturated(v[2], -range, range);
    out.status = SensorStatus::ACCURACY_HIGH;
    return out;
}

// Heading accuracy of the rotation vector: not available.
constexpr float kHeadingAccuracyUnknown = -1.0f;

}  // namespace

bool fill_sensor_event(int32_t handle, const MotionSample& sample, int64_t timestamp_ns,
                       SensorEvent& out) {
    // The lookup comes before any write, which is what keeps `out` untouched for an unknown
    // handle.
    const SensorSpec* spec = find_sensor(handle);
    if (spec == nullptr) return false;
    Payload payload;
    switch (spec->value) {
        case SensorValue::accel:
            payload.set<Payload::vec3>(vec3_of(sample.accel, spec->max_range));
            break;
        case SensorValue::gravity:
            payload.set<Payload::vec3>(vec3_of(sample.gravity, spec->max_range));
            break;
        case SensorValue::linear_accel:
            payload.set<Payload::vec3>(vec3_of(sample.linear_accel, spec->max_range));
            break;
        case SensorValue::gyro:
            payload.set<Payload::vec3>(vec3_of(sample.gyro, spec->max_range));
            break;
        case SensorValue::mag:
            payload.set<Payload::vec3>(vec3_of(sample.mag, spec->max_range));
            break;
        case SensorValue::rotation_vector: {
            Payload::Data data;  // values 5 to 15 stay 0
            // Quaternion x, y, z, w go into values 0 to 3; index 4 carries the heading accuracy.
            for (size_t i = 0; i < sample.quat.size(); ++i) data.values[i] = sample.quat[i];
            data.values[4] = kHeadingAccuracyUnknown;
            payload.set<Payload::data>(data);
            break;
        }
        case SensorValue::game_rotation_vector: {
            Payload::Vec4 quat;
            quat.x = sample.quat[0];
            quat.y = sample.quat[1];
            quat.z = sample.quat[2];
            quat.w = sample.quat[3];
            payload.set<Payload::vec4>(quat);
            break;
        }
        case SensorValue::light:
            // Unlike the vec3 sensors, light has a floor of 0 rather than minus the range.
            payload.set<Payload::scalar>(saturated(sample.light_lux, 0.0f, spec->max_range));
            break;
    }
    const SensorType type = spec->type;
    // Timestamp, handle and type come from the caller and the table entry, not from the sample.
    out.timestamp = timestamp_ns;
    out.sensorHandle = handle;
    out.sensorType = type;
    out.payload = payload;
    return true;
}

}  // namespace qelvo
