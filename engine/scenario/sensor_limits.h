// The sensors a scenario can put noise on, and the resolution and range their values are
// quantised and clipped to. The figures are the sensor list's (resolution, maximum range); they
// sit here because the engine cannot see the list, and they must stay equal to it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qelvo::scenario {

enum class NoisySensor : size_t {
    accelerometer,
    gyroscope,
    magnetometer,
    gravity,
    linear_acceleration,
    light,
};
inline constexpr size_t kNoisySensorCount = 6;

struct SensorLimits {
    std::string_view name;  // key in a scenario's noise block
    size_t axes;
    float resolution;
    float max_range;  // values are clipped to [-max_range, max_range]; light to [0, max_range]
};

inline constexpr std::array<SensorLimits, kNoisySensorCount> kSensorLimits = {{
    {"accelerometer", 3, 0.01f, 39.2f},
    {"gyroscope", 3, 0.001f, 34.9f},
    {"magnetometer", 3, 0.15f, 4912.0f},
    {"gravity", 3, 0.01f, 39.2f},
    {"linear_acceleration", 3, 0.01f, 39.2f},
    {"light", 1, 1.0f, 10000.0f},
}};

}  // namespace qelvo::scenario
