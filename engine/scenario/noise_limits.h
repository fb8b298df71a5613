// The sensors a scenario can put noise on, and the resolution and range their values are
// quantised and clipped to: the entries of the sensor table with a noise key, in its order.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "engine/sensor_table.h"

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

struct NoiseLimits {
    std::string_view name;  // key in a scenario's noise block
    size_t axes;
    float resolution;
    float max_range;  // values are clipped to [-max_range, max_range]; light to [0, max_range]
};

constexpr std::array<NoiseLimits, kNoisySensorCount> noise_limits() {
    std::array<NoiseLimits, kNoisySensorCount> out{};
    size_t n = 0;
    for (const SensorSpec& s : kSensors) {
        if (s.noise_key == nullptr) continue;
        if (n < out.size()) out[n] = {s.noise_key, s.axes, s.resolution, s.max_range};
        ++n;
    }
    return out;
}

inline constexpr std::array<NoiseLimits, kNoisySensorCount> kNoiseLimits = noise_limits();
static_assert(kNoiseLimits[kNoisySensorCount - 1].name == "light" &&
                  kNoiseLimits[static_cast<size_t>(NoisySensor::accelerometer)].name ==
                      "accelerometer",
              "NoisySensor follows the table's noisy entries");

}  // namespace qelvo::scenario
