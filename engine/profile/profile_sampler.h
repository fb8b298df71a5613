// Every sensor of a device profile from one motion sample: the value each sensor reads at t,
// its error model applied (docs/profiles.md, "How values are computed").
//
// A value is a pure function of (profile, seed, requested rates, the MotionSample at t, t): no
// state changes a value, so two samplers built alike agree bit for bit, in any order of calls.
// Noise streams are keyed by (seed, handle) and a part's axes share each of its hashes
// (profile_noise.h): changing one sensor's error model changes no other sensor's values, except
// that a calibrated sensor and the uncalibrated sensor of the same kind (accelerometer,
// gyroscope, magnetometer) are one part and one draw: the uncalibrated reads truth + bias + noise
// in values[0..2] and the bias in [3..5]; the calibrated reads exactly float(uncalibrated) −
// float(bias), axis by axis.
//
// A pass may ask for some sensors only (SensorSet): the others cost nothing, and no sensor's value
// depends on which others were asked.
//
// Construction allocates; sample() does not. A sampler is immutable once built: any number of
// threads may sample it at once. The profile must outlive the sampler.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/motion_model.h"
#include "engine/motion_source.h"
#include "engine/profile/device_profile.h"
#include "engine/profile/profile_noise.h"

namespace qelvo::profile {

// Most values a sensor reports at once (an uncalibrated sensor: three values, three biases).
inline constexpr size_t kMaxSensorValues = 6;

struct SensorReading {
    int32_t handle = 0;
    uint32_t count = 0;  // values used
    std::array<float, kMaxSensorValues> values = {};
};

// A set of profile sensors by index: bit i stands for profile.sensors[i]. A profile holds at most
// kMaxProfileSensors of them, so every one has a bit.
using SensorSet = uint64_t;
static_assert(kMaxProfileSensors <= 64);
inline constexpr SensorSet kAllSensors = ~SensorSet{0};
constexpr SensorSet sensor_bit(size_t index) { return index < 64 ? SensorSet{1} << index : 0; }

// The world's truths beside the motion sample (motion_source.h).
using Surroundings = ::qelvo::Surroundings;

// Pressure of the standard atmosphere at `altitude_m`, hPa: 1013.25 · (1 − 2.25577e-5 · h)^5.25588.
using ::qelvo::standard_pressure_hpa;

class ProfileSampler {
  public:
    // `rates_hz[i]` is the rate requested of profile.sensors[i]; shorter (or empty) leaves the
    // rest at each continuous sensor's fastest (1e6 / min_delay_us). A rate ≤ 0 (or that of a
    // non-continuous sensor) gives density-rated noise no bandwidth: only noise_rms applies.
    // A calibrated sensor and its uncalibrated twin draw at the faster of their two rates.
    ProfileSampler(const DeviceProfile& profile, uint32_t seed, std::span<const double> rates_hz = {});

    const DeviceProfile& profile() const { return *profile_; }
    uint32_t seed() const { return seed_; }
    double rate_hz(size_t index) const { return rates_[index]; }
    // Sensor `index`'s rate is now `rate_hz`: the sampler becomes the one the constructor builds
    // for the rates with that entry changed. Allocates nothing.
    void set_rate(size_t index, double rate_hz);

    // The reading at `t` seconds of each sensor in `wanted` into out[its index] (`out` holds at
    // least profile().sensors.size() entries). `motion` is the source's sample at t. Asking for
    // a calibrated sensor or its uncalibrated twin fills both (one draw); every other entry of
    // `out` is left as it was.
    void sample(const MotionSample& motion, double t, const Surroundings& around,
                std::span<SensorReading> out, SensorSet wanted = kAllSensors) const;

  private:
    // One physical draw: a sensor, or a calibrated sensor and its uncalibrated twin.
    struct Part {
        size_t primary = 0;          // index of the sensor whose error model and handle it uses
        SensorSet sensors = 0;       // the sensors it fills
        int64_t calibrated = -1;     // output index of the calibrated sensor, if any
        int64_t uncalibrated = -1;   // output index of the uncalibrated twin, if any
        uint32_t truth = 0;          // which truth: see profile_sampler.cpp
        std::array<float, 3> MotionSample::* vector = nullptr;  // the motion's vector it reads
        bool removes_bias = false;   // the calibrated sensor reads uncalibrated − bias
        int32_t calibrated_handle = 0;
        int32_t uncalibrated_handle = 0;
        uint32_t axes = 1;
        double white_sd = 0.0;
        double walk_step = 0.0;      // the walk's unit (walk_step): 0 when it has none
        double resolution = 0.0;
        double per_step = 0.0;       // 1 / resolution: quantising multiplies
        double max_range = 0.0;
        double floor = 0.0;          // the lowest value it reads (-max_range, or 0)
        uint64_t white_stream = 0;   // one key per sample; axes are its draws
        uint64_t walk_stream = 0;    // one key per knot; axes are its draws
        std::array<double, 3> turn_on = {};  // bias drawn at start
        std::array<double, 3> gain = {1.0, 1.0, 1.0};
    };

    // The rate a part draws at: the faster of its calibrated and uncalibrated sensors'.
    double part_rate(const Part& part) const;
    // A part that reads the motion or the world as it is (rotation vectors, proximity, steps).
    void sample_part(const Part& part, const MotionSample& motion, const Surroundings& around,
                     std::span<SensorReading> out) const;
    // A measured part: truth through its error model (the hot path; allocates nothing).
    void measure_part(const Part& part, const MotionSample& motion, uint64_t counter,
                      const WalkPoint& walk_at, const Surroundings& around,
                      std::span<SensorReading> out) const;

    const DeviceProfile* profile_;
    uint32_t seed_;
    std::vector<double> rates_;
    std::vector<Part> parts_;
};

}  // namespace qelvo::profile
