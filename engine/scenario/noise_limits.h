// The sensors a scenario can put noise on, and the resolution and range their values are
// quantised and clipped to: the entries of the sensor table with a noise key, in its order, then
// the world's two measured truths a device profile reads (pressure in hPa, the hinge angle in
// degrees), with the resolution and range of the shipped profiles' barometer and hinge.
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
    pressure,     // the world's, not the motion sample's: ScenarioSource::surroundings
    hinge_angle,  // likewise
};
inline constexpr size_t kNoisySensorCount = 8;
// The first kMotionNoisyCount sensors are the motion sample's.
inline constexpr size_t kMotionNoisyCount = 6;

struct NoiseLimits {
    std::string_view name;  // key in a scenario's noise block
    size_t axes;
    float resolution;
    float max_range;  // clipped to [-max_range, max_range]; light, pressure, hinge to [0, max_range]
};

// etc/profiles/phone.json's BMP390 and foldable.json's hinge.
inline constexpr NoiseLimits kPressureLimits{"pressure", 1, 0.01f, 1100.0f};
inline constexpr NoiseLimits kHingeLimits{"hinge_angle", 1, 1.0f, 360.0f};

constexpr std::array<NoiseLimits, kNoisySensorCount> noise_limits() {
    std::array<NoiseLimits, kNoisySensorCount> out{};
    size_t n = 0;
    for (const SensorSpec& s : kSensors) {
        if (s.noise_key == nullptr) continue;
        if (n < out.size()) out[n] = {s.noise_key, s.axes, s.resolution, s.max_range};
        ++n;
    }
    if (n == kMotionNoisyCount) {
        out[n] = kPressureLimits;
        out[n + 1] = kHingeLimits;
    }
    return out;
}

inline constexpr std::array<NoiseLimits, kNoisySensorCount> kNoiseLimits = noise_limits();
static_assert(kNoiseLimits[kMotionNoisyCount - 1].name == "light" &&
                  kNoiseLimits[static_cast<size_t>(NoisySensor::pressure)].name == "pressure" &&
                  kNoiseLimits[static_cast<size_t>(NoisySensor::hinge_angle)].name ==
                      "hinge_angle" &&
                  kNoiseLimits[static_cast<size_t>(NoisySensor::accelerometer)].name ==
                      "accelerometer",
              "NoisySensor follows the table's noisy entries");

}  // namespace qelvo::scenario
