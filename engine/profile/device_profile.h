// A device profile: the sensor suite a device declares (what its sensor list says of each sensor,
// and the error model its values are drawn with). Read from JSON by parse_profile
// (profile_parse.h); the format is in docs/profiles.md. Plain values: any thread, no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "android/hardware/sensors/SensorType.h"

namespace qelvo::profile {

// Profile documents larger than this are refused unread, like scenario documents.
inline constexpr size_t kMaxProfileBytes = 64u << 10;
// Most sensors a profile may declare.
inline constexpr size_t kMaxProfileSensors = 64;

// How a sensor reports, as the platform defines it in the sensor flags (bits 1 to 3).
enum class ReportingMode : int32_t { continuous = 0, on_change = 1, one_shot = 2, special = 3 };

// The fastest rate a sensor offers on a direct channel, as the platform's rate levels.
enum class DirectRate : int32_t { none = 0, normal = 1, fast = 2, very_fast = 3 };

// Bits of the direct channel types a sensor offers (the platform's flag bits, shifted down).
inline constexpr int32_t kDirectChannelAshmem = 1;
inline constexpr int32_t kDirectChannelGralloc = 2;

// How a sensor's values depart from the truth, in the sensor's own units (m/s², rad/s, µT, hPa,
// lux, cm, degrees; rotation vectors have none). Zero everywhere is a perfect sensor.
struct ErrorModel {
    // White noise as a spectral density, units/√Hz (a datasheet's 120 µg/√Hz is
    // 120e-6 · 9.80665 m/s²/√Hz); its standard deviation follows the rate (noise_sd_at_rate).
    double noise_density = 0.0;
    // White noise as a standard deviation at every rate, units; for parts whose datasheet gives
    // the RMS noise (a magnetometer's 0.3 µT). At most one of the two is non-zero.
    double noise_rms = 0.0;
    // Standard deviation of the bias drawn once at start, per axis, units.
    double turn_on_bias = 0.0;
    // Standard deviation of the bias's slow walk around its turn-on value, units (a datasheet's
    // bias instability, the floor of its Allan deviation).
    double bias_instability = 0.0;
    // Standard deviation of the gain error, as a fraction (0.005 is 0.5 %).
    double scale_factor_error = 0.0;
    // Values are quantised to the sensor's resolution: no key of its own.
};

struct ProfileSensor {
    int32_t handle = 0;
    ::aidl::android::hardware::sensors::SensorType type{};
    std::string type_string;
    std::string name;
    std::string vendor;
    int32_t version = 1;
    float max_range = 0.0f;
    float resolution = 0.0f;
    float power_ma = 0.0f;
    int32_t min_delay_us = 0;  // -1 for a one-shot sensor, as the platform asks
    int32_t max_delay_us = 0;
    int32_t fifo_reserved = 0;
    int32_t fifo_max = 0;
    bool wake_up = false;
    ReportingMode reporting_mode = ReportingMode::continuous;
    DirectRate direct_rate = DirectRate::none;
    int32_t direct_channels = 0;  // kDirectChannel* bits; 0 exactly when direct_rate is none
    // An accessory's sensor: listed only while connected (the service starts it disconnected).
    bool dynamic = false;
    // Each activation starts with an additional-info frame (begin, temperature, sampling, end).
    bool additional_info = false;
    ErrorModel error;
};

struct DeviceProfile {
    std::string name;
    std::vector<ProfileSensor> sensors;  // in document order; handles unique and > 0

    // The sensor with `handle`, or null.
    const ProfileSensor* find(int32_t handle) const;
};

// The sensor's flags as its sensor-list entry carries them: wake-up, reporting mode, dynamic,
// additional info, direct report rate and channel types.
int32_t sensor_flags(const ProfileSensor& s);

// Standard deviation of the white noise at `rate_hz`, in the sensor's units. A density is
// integrated over a bandwidth of half the rate (the Nyquist frequency: a part's digital filter
// follows its output data rate, and at half of it the noise of a density-rated part is
// density × √(rate / 2)). An RMS figure is the same at every rate. 0 for a rate that is not a
// positive finite number.
double noise_sd_at_rate(const ErrorModel& e, double rate_hz);

}  // namespace qelvo::profile
