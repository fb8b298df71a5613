#include "engine/event_batch.h"

namespace qelvo {

namespace {

using ::aidl::android::hardware::sensors::SensorStatus;
using ::aidl::android::hardware::sensors::SensorType;
using Payload = SensorEvent::EventPayload;

Payload::Vec3 vec3_of(const std::array<float, 3>& v) {
    Payload::Vec3 out;
    out.x = v[0];
    out.y = v[1];
    out.z = v[2];
    out.status = SensorStatus::ACCURACY_HIGH;
    return out;
}

// Heading accuracy of the rotation vector: not available.
constexpr float kHeadingAccuracyUnknown = -1.0f;

}  // namespace

bool fill_sensor_event(int32_t handle, const MotionSample& sample, int64_t timestamp_ns,
                       SensorEvent& out) {
    SensorType type;
    Payload payload;
    switch (handle) {
        case 1:
            type = SensorType::ACCELEROMETER;
            payload.set<Payload::vec3>(vec3_of(sample.accel));
            break;
        case 4:
            type = SensorType::GRAVITY;
            payload.set<Payload::vec3>(vec3_of(sample.gravity));
            break;
        case 5:
            type = SensorType::LINEAR_ACCELERATION;
            payload.set<Payload::vec3>(vec3_of(sample.linear_accel));
            break;
        case 2:
            type = SensorType::GYROSCOPE;
            payload.set<Payload::vec3>(vec3_of(sample.gyro));
            break;
        case 3:
            type = SensorType::MAGNETIC_FIELD;
            payload.set<Payload::vec3>(vec3_of(sample.mag));
            break;
        case 6: {
            type = SensorType::ROTATION_VECTOR;
            Payload::Data data;  // values 5 to 15 stay 0
            for (size_t i = 0; i < sample.quat.size(); ++i) data.values[i] = sample.quat[i];
            data.values[4] = kHeadingAccuracyUnknown;
            payload.set<Payload::data>(data);
            break;
        }
        case 7: {
            type = SensorType::GAME_ROTATION_VECTOR;
            Payload::Vec4 quat;
            quat.x = sample.quat[0];
            quat.y = sample.quat[1];
            quat.z = sample.quat[2];
            quat.w = sample.quat[3];
            payload.set<Payload::vec4>(quat);
            break;
        }
        case 8:
            type = SensorType::LIGHT;
            payload.set<Payload::scalar>(sample.light_lux);
            break;
        default:
            return false;
    }
    out.timestamp = timestamp_ns;
    out.sensorHandle = handle;
    out.sensorType = type;
    out.payload = payload;
    return true;
}

}  // namespace qelvo
