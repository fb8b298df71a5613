/*
 * Validates sensor events field by field against a fixed table of eight sensors, then adds a
 * per-queue timestamp order. check_record handles flush markers first, then picks the table row by
 * handle, compares type and payload tag, and dispatches on the tag to a range, gravity or
 * unit-length check. RecordChecker::check runs check_record first; only records that pass it reach
 * the ordering map.
 */
#include "record_check.h"

#include <cmath>

#include "android/hardware/sensors/SensorStatus.h"
#include "android/hardware/sensors/SensorType.h"

namespace qelvo::testing {

namespace {

using ::aidl::android::hardware::sensors::SensorStatus;
using ::aidl::android::hardware::sensors::SensorType;
using Payload = Event::EventPayload;

// One table row, which a data event from its handle must match.
struct Expected {
    SensorType type;
    Payload::Tag tag;
    float max_norm;  // the catalogue's range, a bound no true value reaches
};

// Handles 1..8 in catalogue order.
constexpr Expected kSensors[] = {
    {SensorType::ACCELEROMETER, Payload::vec3, 39.2f},
    {SensorType::GYROSCOPE, Payload::vec3, 34.9f},
    {SensorType::MAGNETIC_FIELD, Payload::vec3, 4912.0f},
    {SensorType::GRAVITY, Payload::vec3, 39.2f},
    {SensorType::LINEAR_ACCELERATION, Payload::vec3, 39.2f},
    {SensorType::ROTATION_VECTOR, Payload::data, 1.0f},
    {SensorType::GAME_ROTATION_VECTOR, Payload::vec4, 1.0f},
    {SensorType::LIGHT, Payload::scalar, 10000.0f},
};

constexpr float kUnitTolerance = 1e-3f;
constexpr float kGravity = 9.80665f;
constexpr float kGravityTolerance = 0.05f;

bool finite(float v) { return std::isfinite(v); }

std::string check_vec3(int32_t handle, const Payload::Vec3& v, float max_norm) {
    if (!finite(v.x) || !finite(v.y) || !finite(v.z)) return "vec3 not finite";
    if (v.status != SensorStatus::ACCURACY_HIGH) return "vec3 status not high accuracy";
    const float norm = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (norm > max_norm) return "vec3 beyond the sensor's range";
    // Handle 4 is the gravity row, whose vector must measure 9.80665 within 0.05, so a norm of 9.9
    // fails.
    if (handle == 4 && std::fabs(norm - kGravity) > kGravityTolerance) return "gravity not 1 g";
    return {};
}

std::string check_unit(float x, float y, float z, float w) {
    if (!finite(x) || !finite(y) || !finite(z) || !finite(w)) return "quaternion not finite";
    const float norm = std::sqrt(x * x + y * y + z * z + w * w);
    // The length must be 1 within 1e-3: (0, 0, 0, 0.9995) passes, (0, 0, 0, 0.998) fails.
    return std::fabs(norm - 1.0f) > kUnitTolerance ? "quaternion not of unit length" : "";
}

}  // namespace

std::string check_record(const Event& e) {
    if (e.timestamp <= 0) return "timestamp not positive";
    const Payload::Tag tag = e.payload.getTag();
    // Markers are checked before the handle range, so a flush marker from a handle outside 1 to 8
    // can still pass.
    if (e.sensorType == SensorType::META_DATA) {
        if (tag != Payload::meta) return "meta event without the meta tag";
        if (e.payload.get<Payload::meta>().what !=
            Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE) {
            return "meta event not a flush completion";
        }
        return {};
    }
    if (e.sensorHandle < 1 || e.sensorHandle > 8) return "data event from an unknown handle";
    // Handle 1 selects row 0, so the table's order must follow the handles.
    const Expected& want = kSensors[e.sensorHandle - 1];
    if (e.sensorType != want.type) return "type does not match the handle";
    if (tag != want.tag) return "payload tag does not match the handle";
    switch (tag) {
        case Payload::vec3:
            return check_vec3(e.sensorHandle, e.payload.get<Payload::vec3>(), want.max_norm);
        case Payload::vec4: {
            const auto& q = e.payload.get<Payload::vec4>();
            return check_unit(q.x, q.y, q.z, q.w);
        }
        case Payload::data: {
            const auto& d = e.payload.get<Payload::data>().values;
            // The rotation vector's values hold the quaternion in indices 0 to 3, then -1 at index
            // 4 and zero in every later slot.
            if (std::string bad = check_unit(d[0], d[1], d[2], d[3]); !bad.empty()) return bad;
            if (d[4] != -1.0f) return "rotation vector heading accuracy not -1";
            for (size_t i = 5; i < d.size(); ++i) {
                if (d[i] != 0.0f) return "rotation vector spare value not 0";
            }
            return {};
        }
        case Payload::scalar: {
            const float lux = e.payload.get<Payload::scalar>();
            return finite(lux) && lux >= 0.0f && lux <= want.max_norm ? "" : "light out of range";
        }
        default:
            return "unexpected payload tag";
    }
}

std::string RecordChecker::check(const Event& e) {
    if (std::string bad = check_record(e); !bad.empty()) return bad;
    const auto key = std::make_pair(e.sensorHandle, e.sensorType == SensorType::META_DATA);
    // try_emplace stores the timestamp only on the first record of a key; handle 3's data and its
    // markers are separate keys.
    const auto [it, inserted] = last_.try_emplace(key, e.timestamp);
    if (!inserted) {
        // Equal timestamps count as in order; a record that goes back leaves the stored value
        // unchanged, so later records are compared with the newest one seen.
        if (e.timestamp < it->second) return "timestamp went back within a queue";
        it->second = e.timestamp;
    }
    return {};
}

}  // namespace qelvo::testing
