// Per-device simulation parameters and the seed they are drawn from.
//
// A device is a DeviceParams drawn once from a 32-bit seed; afterwards every sensor value is a
// function of time alone (motion_model.h). All functions here are free of shared state and may
// run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace qelvo {

// Single-precision fields, in the order they are drawn.
struct DeviceParams {
    float yaw_base_deg = 0.0f;              // resting heading, degrees
    float pitch_base_deg = 0.0f;            // resting pitch, degrees
    float roll_base_deg = 0.0f;             // resting roll, degrees
    float yaw_drift_dps = 0.0f;             // heading drift, degrees per second
    float pitch_drift_dps = 0.0f;           // degrees per second
    float roll_drift_dps = 0.0f;            // degrees per second
    float wobble_amp_deg = 0.0f;            // amplitude of the fast wobble, degrees
    float accel_amp = 0.0f;                 // amplitude of the linear acceleration, m/s^2
    std::array<float, 12> phase = {};       // radians
    std::array<float, 6> sway_freq = {};    // slow sway, radians per second
    std::array<float, 6> wobble_freq = {};  // fast wobble, radians per second
    std::array<float, 3> mag_base = {};     // constant field in device axes, microtesla

    bool operator==(const DeviceParams&) const = default;
};

// The property whose characters are folded into the seed.
inline constexpr char kSeedProperty[] = "persist.qelvo.sensor.seed";

// Source of one unsigned 32-bit value from the kernel random device. May throw.
using RandomDeviceReader = std::function<uint32_t()>;

// The seed from its inputs: starts from the low 32 bits of `clock_ns`; a non-empty `property`
// has each byte (0..255) folded in as s = s * 131 + c (mod 2^32); an absent or empty one calls
// `read_random_device` once and XORs its value in. Exceptions of the reader pass through.
uint32_t fold_seed(int64_t clock_ns, std::optional<std::string_view> property,
                   const RandomDeviceReader& read_random_device);

// The seed of a new device: the steady clock, kSeedProperty and "/dev/urandom" (read only when
// the property is unset or empty). Throws std::system_error when the random device
// cannot be opened or read.
uint32_t derive_seed();

// U(a, b) from one generator output d, in single precision: u = float(d) * 2^-32, then
// u * (b - a) + a. Lies in [a, b]; b only for d >= 4294967168, where float(d) is 2^32.
float uniform_step(uint32_t d, float a, float b);

// The 36 draws of std::mt19937 seeded with `seed`, mapped to the parameters. Pure.
DeviceParams draw_device_params(uint32_t seed);

}  // namespace qelvo
