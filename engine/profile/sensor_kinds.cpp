/*
 * Holds the fixed table of sensor types a profile may declare, each entry pairing the platform's
 * type string with its SensorType, its reporting mode and whether it must wake the device. Both
 * lookups scan that table in order and return a pointer into it, and mode_name turns a mode back
 * into the spelling the profile format uses.
 */
#include "engine/profile/sensor_kinds.h"

#include <array>

namespace qelvo::profile {
namespace {

using ::aidl::android::hardware::sensors::SensorType;

constexpr ReportingMode kCont = ReportingMode::continuous;
constexpr ReportingMode kChange = ReportingMode::on_change;

// The modes are the platform's for each type; significant motion is the one type it requires to
// wake the device.
constexpr std::array<SensorKind, 18> kKinds = {{
    {"android.sensor.accelerometer", SensorType::ACCELEROMETER, kCont, false},
    {"android.sensor.magnetic_field", SensorType::MAGNETIC_FIELD, kCont, false},
    {"android.sensor.gyroscope", SensorType::GYROSCOPE, kCont, false},
    {"android.sensor.light", SensorType::LIGHT, kChange, false},
    {"android.sensor.pressure", SensorType::PRESSURE, kCont, false},
    {"android.sensor.proximity", SensorType::PROXIMITY, kChange, false},
    {"android.sensor.gravity", SensorType::GRAVITY, kCont, false},
    {"android.sensor.linear_acceleration", SensorType::LINEAR_ACCELERATION, kCont, false},
    {"android.sensor.rotation_vector", SensorType::ROTATION_VECTOR, kCont, false},
    {"android.sensor.magnetic_field_uncalibrated", SensorType::MAGNETIC_FIELD_UNCALIBRATED, kCont,
     false},
    {"android.sensor.game_rotation_vector", SensorType::GAME_ROTATION_VECTOR, kCont, false},
    {"android.sensor.gyroscope_uncalibrated", SensorType::GYROSCOPE_UNCALIBRATED, kCont, false},
    {"android.sensor.significant_motion", SensorType::SIGNIFICANT_MOTION, ReportingMode::one_shot,
     true},
    {"android.sensor.step_detector", SensorType::STEP_DETECTOR, ReportingMode::special, false},
    {"android.sensor.step_counter", SensorType::STEP_COUNTER, kChange, false},
    {"android.sensor.geomagnetic_rotation_vector", SensorType::GEOMAGNETIC_ROTATION_VECTOR, kCont,
     false},
    {"android.sensor.accelerometer_uncalibrated", SensorType::ACCELEROMETER_UNCALIBRATED, kCont,
     false},
    {"android.sensor.hinge_angle", SensorType::HINGE_ANGLE, kChange, false},
}};

}  // namespace

// Compares the whole string exactly, so a differently cased or empty string finds nothing and
// gives null. The returned pointer points into a static table and stays valid for the program's
// lifetime.
const SensorKind* find_kind(std::string_view type_string) {
    for (const SensorKind& k : kKinds)
        if (k.type_string == type_string) return &k;
    return nullptr;
}

// Each SensorType appears once in the table, so the match is unique. Any type the table omits
// gives null, which is how a type a profile may not declare is refused.
const SensorKind* find_kind(SensorType type) {
    for (const SensorKind& k : kKinds)
        if (k.type == type) return &k;
    return nullptr;
}

std::string_view mode_name(ReportingMode mode) {
    switch (mode) {
        case ReportingMode::continuous:
            return "continuous";
        case ReportingMode::on_change:
            return "on-change";
        case ReportingMode::one_shot:
            return "one-shot";
        case ReportingMode::special:
            return "special";
    }
    // Reached only when `mode` holds a value outside the four enumerators, for example one cast
    // from an integer; such a value is spelled as continuous.
    return "continuous";
}

}  // namespace qelvo::profile
