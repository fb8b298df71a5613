// The eight sensors of this device, in one table: the sensor list, the pump's batch order, the
// event each one is filled with and the limits a scenario's noise respects all come from here.
// Adding or changing a sensor is one edit of kSensors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "android/hardware/sensors/SensorType.h"

namespace qelvo {

// Which value of a motion sample an event carries, and in which payload shape.
enum class SensorValue {
    accel,                 // vec3
    gyro,                  // vec3
    mag,                   // vec3
    gravity,               // vec3
    linear_accel,          // vec3
    rotation_vector,       // data: quaternion, heading accuracy unknown
    game_rotation_vector,  // vec4: quaternion
    light,                 // scalar, lux
};

struct SensorSpec {
    int32_t handle;
    const char* name;
    const char* vendor;
    ::aidl::android::hardware::sensors::SensorType type;
    const char* type_string;
    float max_range;
    float resolution;
    float power;
    int32_t min_delay_us;
    bool on_change;
    SensorValue value;
    size_t pump_rank;       // position in a cycle's batch
    const char* noise_key;  // key in a scenario's noise block; null when noise does not apply
    size_t axes;            // values noise is put on
};

inline constexpr std::array<SensorSpec, 8> kSensors = {{
    {1, "BMI270 Accelerometer", "Bosch",
     ::aidl::android::hardware::sensors::SensorType::ACCELEROMETER, "android.sensor.accelerometer",
     39.2f, 0.01f, 0.18f, 10000, false, SensorValue::accel, 0, "accelerometer", 3},
    {2, "BMI270 Gyroscope", "Bosch", ::aidl::android::hardware::sensors::SensorType::GYROSCOPE,
     "android.sensor.gyroscope", 34.9f, 0.001f, 0.8f, 10000, false, SensorValue::gyro, 3,
     "gyroscope", 3},
    {3, "AK09918 Magnetometer", "AKM",
     ::aidl::android::hardware::sensors::SensorType::MAGNETIC_FIELD,
     "android.sensor.magnetic_field", 4912.0f, 0.15f, 0.35f, 20000, false, SensorValue::mag, 4,
     "magnetometer", 3},
    {4, "Gravity Sensor", "Qelvo", ::aidl::android::hardware::sensors::SensorType::GRAVITY,
     "android.sensor.gravity", 39.2f, 0.01f, 0.18f, 10000, false, SensorValue::gravity, 1,
     "gravity", 3},
    {5, "Linear Acceleration Sensor", "Qelvo",
     ::aidl::android::hardware::sensors::SensorType::LINEAR_ACCELERATION,
     "android.sensor.linear_acceleration", 39.2f, 0.01f, 0.18f, 10000, false,
     SensorValue::linear_accel, 2, "linear_acceleration", 3},
    {6, "Rotation Vector Sensor", "Qelvo",
     ::aidl::android::hardware::sensors::SensorType::ROTATION_VECTOR,
     "android.sensor.rotation_vector", 1.0f, 0.0001f, 0.2f, 10000, false,
     SensorValue::rotation_vector, 5, nullptr, 4},
    {7, "Game Rotation Vector Sensor", "Qelvo",
     ::aidl::android::hardware::sensors::SensorType::GAME_ROTATION_VECTOR,
     "android.sensor.game_rotation_vector", 1.0f, 0.0001f, 0.2f, 10000, false,
     SensorValue::game_rotation_vector, 6, nullptr, 4},
    {8, "TCS3701 Ambient Light", "AMS", ::aidl::android::hardware::sensors::SensorType::LIGHT,
     "android.sensor.light", 10000.0f, 1.0f, 0.1f, 0, true, SensorValue::light, 7, "light", 1},
}};

// The table's entry for `handle`, or null.
constexpr const SensorSpec* find_sensor(int32_t handle) {
    for (const SensorSpec& s : kSensors) {
        if (s.handle == handle) return &s;
    }
    return nullptr;
}

// The handles in batch order.
constexpr std::array<int32_t, kSensors.size()> pump_order() {
    std::array<int32_t, kSensors.size()> order{};
    for (const SensorSpec& s : kSensors) order[s.pump_rank] = s.handle;
    return order;
}

}  // namespace qelvo
