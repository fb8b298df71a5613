// The motion of a hand-held device: time and DeviceParams in, all eight sensor values out.
#pragma once

#include <array>

#include "engine/device_params.h"

namespace qelvo {

// Values of all sensors at one instant. Device axes: x right, y up the screen, z out of it.
struct MotionSample {
    std::array<float, 3> accel = {};         // gravity + linear acceleration, m/s^2
    std::array<float, 3> gravity = {};       // m/s^2
    std::array<float, 3> linear_accel = {};  // m/s^2
    std::array<float, 3> gyro = {};          // rad/s about x, y, z
    std::array<float, 3> mag = {};           // microtesla
    std::array<float, 4> quat = {};          // x, y, z, w; not renormalised
    float light_lux = 0.0f;

    bool operator==(const MotionSample&) const = default;
};

// The sample at `t` seconds since the pump began. Pure and thread-safe; the result depends on
// the exact order and precision of each operation, so the build must not contract or reorder
// float arithmetic (-ffp-contract=off, no -ffast-math).
MotionSample compute_motion_sample(const DeviceParams& params, double t);

}  // namespace qelvo
