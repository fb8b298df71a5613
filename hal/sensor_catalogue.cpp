/*
 * Keeps the eight sensors in one constant table and derives three views from it: the announced
 * catalogue, that list with the data-injection flag added, and the limits of one handle. Each call
 * builds a fresh result from the table, so callers share nothing.
 */
#include "hal/sensor_catalogue.h"

#include <iterator>
#include <utility>

namespace qelvo {

using aidl::android::hardware::sensors::SensorInfo;
using aidl::android::hardware::sensors::SensorType;

namespace {

// The fields that differ between entries; the rest are shared by all eight.
struct Entry {
    int32_t handle;
    const char* name;
    const char* vendor;
    SensorType type;
    const char* type_string;
    float max_range;
    float resolution;
    float power;
    int32_t min_delay_us;
    int32_t flags;
};

// Only the light sensor carries this bit; sensor_limits tests it to mark a sensor as on-change.
constexpr int32_t kOnChange = SensorInfo::SENSOR_FLAG_BITS_ON_CHANGE_MODE;

constexpr Entry kEntries[] = {
    {1, "BMI270 Accelerometer", "Bosch", SensorType::ACCELEROMETER, "android.sensor.accelerometer",
     39.2f, 0.01f, 0.18f, 10000, 0},
    {2, "BMI270 Gyroscope", "Bosch", SensorType::GYROSCOPE, "android.sensor.gyroscope", 34.9f,
     0.001f, 0.8f, 10000, 0},
    {3, "AK09918 Magnetometer", "AKM", SensorType::MAGNETIC_FIELD, "android.sensor.magnetic_field",
     4912.0f, 0.15f, 0.35f, 20000, 0},
    {4, "Gravity Sensor", "Qelvo", SensorType::GRAVITY, "android.sensor.gravity", 39.2f, 0.01f,
     0.18f, 10000, 0},
    {5, "Linear Acceleration Sensor", "Qelvo", SensorType::LINEAR_ACCELERATION,
     "android.sensor.linear_acceleration", 39.2f, 0.01f, 0.18f, 10000, 0},
    {6, "Rotation Vector Sensor", "Qelvo", SensorType::ROTATION_VECTOR,
     "android.sensor.rotation_vector", 1.0f, 0.0001f, 0.2f, 10000, 0},
    {7, "Game Rotation Vector Sensor", "Qelvo", SensorType::GAME_ROTATION_VECTOR,
     "android.sensor.game_rotation_vector", 1.0f, 0.0001f, 0.2f, 10000, 0},
    {8, "TCS3701 Ambient Light", "AMS", SensorType::LIGHT, "android.sensor.light", 10000.0f, 1.0f,
     0.1f, 0, kOnChange},
};

// One ceiling for every entry, announced as maxDelayUs and scaled in sensor_limits to 200,000,000
// ns.
constexpr int32_t kMaxDelayUs = 200000;

}  // namespace

std::vector<SensorInfo> injection_sensor_catalogue() {
    std::vector<SensorInfo> list = sensor_catalogue();
    // The OR keeps each entry's own bits: handle 8 ends with both the on-change and the injection
    // flag, the others with injection alone.
    for (SensorInfo& info : list) info.flags |= SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION;
    return list;
}

std::optional<SensorLimits> sensor_limits(int32_t handle) {
    for (const Entry& e : kEntries) {
        if (e.handle != handle) continue;
        // Microsecond delays become nanoseconds in 64-bit arithmetic, e.g. the magnetometer's
        // 20000 µs gives 20,000,000 ns, while the light sensor's 0 stays 0.
        return SensorLimits{e.type, int64_t{e.min_delay_us} * 1000, int64_t{kMaxDelayUs} * 1000,
                            (e.flags & kOnChange) != 0, e.resolution};
    }
    // A handle outside 1 to 8 matches no entry.
    return std::nullopt;
}

std::vector<SensorInfo> sensor_catalogue() {
    std::vector<SensorInfo> list;
    list.reserve(std::size(kEntries));
    for (const Entry& e : kEntries) {
        SensorInfo info;
        info.sensorHandle = e.handle;
        info.name = e.name;
        info.vendor = e.vendor;
        // Fields outside Entry are the same for all: version 1, no reserved FIFO events, a FIFO of
        // at most 512 events, no permission.
        info.version = 1;
        info.type = e.type;
        info.typeAsString = e.type_string;
        info.maxRange = e.max_range;
        info.resolution = e.resolution;
        info.power = e.power;
        info.minDelayUs = e.min_delay_us;
        info.fifoReservedEventCount = 0;
        info.fifoMaxEventCount = 512;
        info.requiredPermission = "";
        info.maxDelayUs = kMaxDelayUs;
        info.flags = e.flags;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace qelvo
