// Every sensor of a profile from one motion: values are a pure function of (profile, seed,
// rates, motion, t); each part draws its own noise; calibrated = uncalibrated − bias exactly;
// white noise follows the requested rate; pressure follows the standard atmosphere.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/motion_source.h"
#include "engine/profile/profile_file.h"
#include "engine/profile/profile_noise.h"
#include "engine/profile/profile_sampler.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"
#include "tests/support/allocation_counter.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::profile;
using ::aidl::android::hardware::sensors::SensorType;

DeviceProfile Shipped(const char* name) {
    Result<DeviceProfile> r = load_profile(name, QELVO_PROFILE_DIR);
    if (!r) ADD_FAILURE() << r.error().message;
    return r ? *r : DeviceProfile{};
}

ProfileSensor& SensorOf(DeviceProfile& p, int32_t handle) {
    for (ProfileSensor& s : p.sensors)
        if (s.handle == handle) return s;
    ADD_FAILURE() << "no handle " << handle;
    return p.sensors.front();
}

size_t IndexOf(const DeviceProfile& p, SensorType type) {
    for (size_t i = 0; i < p.sensors.size(); ++i)
        if (p.sensors[i].type == type) return i;
    ADD_FAILURE() << "no sensor of type " << static_cast<int>(type);
    return 0;
}

// Readings of every sensor at each time, hand-held motion with seed 7.
std::vector<std::vector<SensorReading>> SampleAll(const DeviceProfile& profile,
                                            const std::vector<double>& times, uint32_t seed = 7) {
    const ProfileSampler sampler(profile, seed);
    HandheldSource source(7);
    std::vector<std::vector<SensorReading>> out;
    for (const double t : times) {
        out.emplace_back(profile.sensors.size());
        sampler.sample(source.sample(t), t, Surroundings{}, out.back());
    }
    return out;
}

bool SameBits(const SensorReading& a, const SensorReading& b) {
    if (a.handle != b.handle || a.count != b.count) return false;
    for (size_t k = 0; k < kMaxSensorValues; ++k)
        if (std::bit_cast<uint32_t>(a.values[k]) != std::bit_cast<uint32_t>(b.values[k])) return false;
    return true;
}

const std::vector<double> kTimes = {0.0, 0.0025, 1.0, 12.345, 59.9975, 3600.0};

TEST(ProfileSampler, SameInputsGiveTheSameFloatsInAnyOrder) {
    const DeviceProfile phone = Shipped("phone");
    const auto forward = SampleAll(phone, kTimes);
    std::vector<double> reversed(kTimes.rbegin(), kTimes.rend());
    const auto backward = SampleAll(phone, reversed);
    for (size_t i = 0; i < kTimes.size(); ++i) {
        for (size_t s = 0; s < phone.sensors.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << "t=" << kTimes[i] << " handle " << phone.sensors[s].handle);
            EXPECT_TRUE(SameBits(forward[i][s], backward[kTimes.size() - 1 - i][s]));
        }
    }
    // Another seed gives other noise.
    const auto other = SampleAll(phone, kTimes, 8);
    EXPECT_FALSE(SameBits(forward[2][0], other[2][0]));
}

TEST(ProfileSampler, ChangingOnePartsNoiseLeavesEveryOtherSensorBitForBit) {
    const DeviceProfile phone = Shipped("phone");
    const auto before = SampleAll(phone, kTimes);
    // Handle changed, and the handles that share its draw (a calibrated sensor and its twin).
    const struct {
        int32_t handle;
        std::vector<int32_t> part;
    } kCases[] = {{1, {1, 9}}, {2, {2, 10}}, {3, {3, 11}}, {8, {8}}, {12, {12}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "changed handle " << c.handle);
        DeviceProfile changed = phone;
        ErrorModel& e = SensorOf(changed, c.handle).error;
        (e.noise_density > 0.0 ? e.noise_density : e.noise_rms) *= 3.0;
        const auto after = SampleAll(changed, kTimes);
        bool own_changed = false;
        for (size_t i = 0; i < kTimes.size(); ++i) {
            for (size_t s = 0; s < phone.sensors.size(); ++s) {
                const int32_t h = phone.sensors[s].handle;
                const bool same = SameBits(before[i][s], after[i][s]);
                if (std::find(c.part.begin(), c.part.end(), h) != c.part.end()) {
                    own_changed |= !same;
                } else {
                    EXPECT_TRUE(same) << "handle " << h << " at t=" << kTimes[i];
                }
            }
        }
        EXPECT_TRUE(own_changed);
    }
}

// A pass that asks for some sensors fills those (and the twin that shares a draw) with the floats a
// full pass gives them, at rates that differ per sensor, and leaves every other entry untouched.
TEST(ProfileSampler, AskingForSomeSensorsGivesTheirFullPassValuesAndTouchesNoOther) {
    const DeviceProfile phone = Shipped("phone");
    std::vector<double> rates(phone.sensors.size(), 0.0);
    for (size_t i = 0; i < rates.size(); ++i) rates[i] = 5.0 * static_cast<double>(i + 1);
    const ProfileSampler sampler(phone, 7, rates);
    HandheldSource source(7);
    const auto index = [&](int32_t handle) {
        for (size_t i = 0; i < phone.sensors.size(); ++i)
            if (phone.sensors[i].handle == handle) return i;
        ADD_FAILURE() << "no handle " << handle;
        return size_t{0};
    };
    const auto set_of = [&](std::initializer_list<int32_t> handles) {
        SensorSet set = 0;
        for (const int32_t h : handles) set |= sensor_bit(index(h));
        return set;
    };
    const struct {
        const char* what;
        SensorSet asked;
        SensorSet filled;
    } kCases[] = {
        {"nothing", 0, 0},
        {"accelerometer: its twin too", set_of({1}), set_of({1, 9})},
        {"uncalibrated gyroscope: its calibrated twin too", set_of({10}), set_of({2, 10})},
        {"a direct pass", set_of({1, 2}), set_of({1, 2, 9, 10})},
        {"light and the rotation vectors", set_of({8, 6, 7, 17}), set_of({8, 6, 7, 17})},
        {"pressure, proximity, magnetometer", set_of({12, 13, 11}), set_of({12, 13, 3, 11})},
    };
    SensorReading untouched;
    untouched.handle = -7;
    untouched.count = 99;
    untouched.values.fill(-123.5f);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const double t : kTimes) {
            const MotionSample motion = source.sample(t);
            std::vector<SensorReading> full(phone.sensors.size());
            sampler.sample(motion, t, Surroundings{}, full);
            std::vector<SensorReading> some(phone.sensors.size(), untouched);
            sampler.sample(motion, t, Surroundings{}, some, c.asked);
            for (size_t i = 0; i < phone.sensors.size(); ++i) {
                const bool filled = (c.filled & sensor_bit(i)) != 0;
                EXPECT_TRUE(SameBits(some[i], filled ? full[i] : untouched))
                    << "handle " << phone.sensors[i].handle << " at t=" << t;
            }
        }
    }
}

TEST(ProfileSampler, CalibratedIsUncalibratedMinusBiasExactly) {
    const DeviceProfile phone = Shipped("phone");
    std::vector<double> times;
    for (int k = 0; k < 400; ++k) times.push_back(0.37 * k);
    const auto runs = SampleAll(phone, times);
    const struct {
        SensorType cal, uncal;
        double bias_floor;  // some axis's bias exceeds this: the turn-on bias is there
    } kPairs[] = {{SensorType::ACCELEROMETER, SensorType::ACCELEROMETER_UNCALIBRATED, 0.01},
                  {SensorType::GYROSCOPE, SensorType::GYROSCOPE_UNCALIBRATED, 0.0005},
                  {SensorType::MAGNETIC_FIELD, SensorType::MAGNETIC_FIELD_UNCALIBRATED, 2.0}};
    for (const auto& p : kPairs) {
        SCOPED_TRACE(static_cast<int>(p.cal));
        const size_t c = IndexOf(phone, p.cal), u = IndexOf(phone, p.uncal);
        float largest_bias = 0.0f;
        for (size_t i = 0; i < times.size(); ++i) {
            const SensorReading& cal = runs[i][c];
            const SensorReading& unc = runs[i][u];
            ASSERT_EQ(cal.count, 3u);
            ASSERT_EQ(unc.count, 6u);
            for (size_t a = 0; a < 3; ++a) {
                const float diff = unc.values[a] - unc.values[3 + a];
                ASSERT_EQ(std::bit_cast<uint32_t>(cal.values[a]), std::bit_cast<uint32_t>(diff))
                    << "t=" << times[i] << " axis " << a;
                largest_bias = std::max(largest_bias, std::fabs(unc.values[3 + a]));
            }
        }
        EXPECT_GT(largest_bias, p.bias_floor);
    }
}

// The bias wanders slowly around its turn-on value: by more than a tenth of the instability over
// minutes, never by more than √3 of it either way, and smoothly (no jump between samples).
TEST(ProfileSampler, BiasWandersSlowlyWithinItsInstability) {
    const DeviceProfile phone = Shipped("phone");
    std::vector<double> times;
    for (int k = 0; k <= 1200; ++k) times.push_back(0.25 * k);
    const auto runs = SampleAll(phone, times);
    for (const SensorType type : {SensorType::ACCELEROMETER_UNCALIBRATED,
                                  SensorType::GYROSCOPE_UNCALIBRATED,
                                  SensorType::MAGNETIC_FIELD_UNCALIBRATED}) {
        SCOPED_TRACE(static_cast<int>(type));
        const size_t u = IndexOf(phone, type);
        const double instability = phone.sensors[u].error.bias_instability;
        for (size_t a = 0; a < 3; ++a) {
            double lo = 1e9, hi = -1e9, largest_step = 0.0;
            for (size_t i = 0; i < times.size(); ++i) {
                const double b = runs[i][u].values[3 + a];
                lo = std::min(lo, b);
                hi = std::max(hi, b);
                if (i > 0) largest_step = std::max(largest_step, std::fabs(b - runs[i - 1][u].values[3 + a]));
            }
            EXPECT_GT(hi - lo, 0.1 * instability) << "axis " << a;
            EXPECT_LE(hi - lo, 2.0 * std::sqrt(3.0) * instability * 1.0001) << "axis " << a;
            // Smoothstep's steepest slope is 1.5 · (knot difference) / 10 s: a quarter second
            // moves at most 0.0375 · 2√3 · instability.
            EXPECT_LE(largest_step, 0.0375 * 2.0 * std::sqrt(3.0) * instability * 1.01) << "axis " << a;
        }
    }
}

// A rate changed in place gives the sampler built for the new rates, bit for bit, allocating
// nothing: a sensor turned off (0), a twin whose part draws at the faster of the two, a sensor
// that is not continuous (its rate stays 0).
TEST(ProfileSampler, SetRateEqualsBuildingForTheNewRates) {
    const DeviceProfile phone = Shipped("phone");
    std::vector<double> rates(phone.sensors.size(), 0.0);
    for (size_t i = 0; i < rates.size(); ++i) rates[i] = 5.0 * static_cast<double>(i + 1);
    const struct {
        const char* why;
        SensorType type;
        double rate;
    } kCases[] = {
        {"accelerometer off", SensorType::ACCELEROMETER, 0.0},
        {"accelerometer faster than its twin", SensorType::ACCELEROMETER, 400.0},
        {"uncalibrated gyroscope off", SensorType::GYROSCOPE_UNCALIBRATED, 0.0},
        {"uncalibrated gyroscope faster than its twin", SensorType::GYROSCOPE_UNCALIBRATED, 300.0},
        {"light (on change)", SensorType::LIGHT, 50.0},
    };
    HandheldSource source(7);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const size_t i = IndexOf(phone, c.type);
        ProfileSampler changed(phone, 7, rates);
        start_counting_allocations();
        changed.set_rate(i, c.rate);
        EXPECT_EQ(stop_counting_allocations().allocations, 0u);
        std::vector<double> next = rates;
        next[i] = c.rate;
        const ProfileSampler built(phone, 7, next);
        for (size_t k = 0; k < phone.sensors.size(); ++k) EXPECT_EQ(changed.rate_hz(k), built.rate_hz(k));
        for (const double t : kTimes) {
            std::vector<SensorReading> a(phone.sensors.size()), b(phone.sensors.size());
            changed.sample(source.sample(t), t, Surroundings{}, a);
            built.sample(source.sample(t), t, Surroundings{}, b);
            for (size_t k = 0; k < a.size(); ++k) {
                EXPECT_TRUE(SameBits(a[k], b[k])) << "t=" << t << " handle " << phone.sensors[k].handle;
            }
        }
    }
}

// The white noise's SD over many samples of a still device, at two rates: density · √(rate/2).
TEST(ProfileSampler, WhiteNoiseFollowsTheRequestedRate) {
    DeviceProfile phone = Shipped("phone");
    const size_t a = IndexOf(phone, SensorType::ACCELEROMETER);
    ProfileSensor& accel = phone.sensors[a];
    accel.resolution = 1e-7f;          // quantisation well below the noise
    accel.error.bias_instability = 0;  // no slow walk in the spread
    MotionSample still;
    still.accel = {0.0f, 0.0f, 9.80665f};
    for (const double rate : {25.0, 400.0}) {
        SCOPED_TRACE(rate);
        std::vector<double> rates(phone.sensors.size(), 0.0);
        rates[a] = rate;
        const ProfileSampler sampler(phone, 11, rates);
        std::vector<SensorReading> out(phone.sensors.size());
        constexpr int kN = 20000;
        double sum[3] = {}, sq[3] = {};
        for (int k = 0; k < kN; ++k) {
            sampler.sample(still, k / rate, Surroundings{}, out);
            for (size_t ax = 0; ax < 3; ++ax) {
                sum[ax] += out[a].values[ax];
                sq[ax] += static_cast<double>(out[a].values[ax]) * out[a].values[ax];
            }
        }
        const double want = accel.error.noise_density * std::sqrt(rate / 2.0);
        for (size_t ax = 0; ax < 3; ++ax) {
            const double mean = sum[ax] / kN;
            const double sd = std::sqrt(sq[ax] / kN - mean * mean);
            EXPECT_NEAR(sd, want, 0.05 * want) << "axis " << ax;
        }
    }
}

// Pearson correlation of two series.
double Correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i], sy += y[i], sxx += x[i] * x[i], syy += y[i] * y[i], sxy += x[i] * y[i];
    }
    return (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
}

// Each axis draws its own white noise and its own bias walk (several axes share one hash):
// pairwise uncorrelated, on a still device, for the accelerometer's noise (its walk held still)
// and the gyroscope's and magnetometer's bias walks.
TEST(ProfileSampler, EachAxisDrawsItsOwnNoiseAndWalk) {
    DeviceProfile phone = Shipped("phone");
    const size_t a = IndexOf(phone, SensorType::ACCELEROMETER);
    phone.sensors[a].resolution = 1e-7f;
    phone.sensors[a].error.bias_instability = 0;
    MotionSample still;
    still.accel = {0.0f, 0.0f, 9.80665f};
    const ProfileSampler sampler(phone, 13);
    std::vector<SensorReading> out(phone.sensors.size());
    std::vector<double> noise[3];
    for (int k = 0; k < 20000; ++k) {
        sampler.sample(still, k * 0.0025, Surroundings{}, out);
        for (size_t ax = 0; ax < 3; ++ax) noise[ax].push_back(out[a].values[ax]);
    }
    for (size_t ax = 0; ax < 3; ++ax)
        EXPECT_LT(std::fabs(Correlation(noise[ax], noise[(ax + 1) % 3])), 0.05) << "noise, axis " << ax;

    // The walks over 300 knots (3000 s): apart, the sample correlation of two of them stays well
    // within 0.4; one walk on two axes would give 1.
    for (const SensorType type :
         {SensorType::GYROSCOPE_UNCALIBRATED, SensorType::MAGNETIC_FIELD_UNCALIBRATED}) {
        const size_t u = IndexOf(phone, type);
        std::vector<double> bias[3];
        for (int k = 0; k < 3000; ++k) {
            sampler.sample(still, k + 0.5, Surroundings{}, out);
            for (size_t ax = 0; ax < 3; ++ax) bias[ax].push_back(out[u].values[3 + ax]);
        }
        for (size_t ax = 0; ax < 3; ++ax)
            EXPECT_LT(std::fabs(Correlation(bias[ax], bias[(ax + 1) % 3])), 0.4)
                << "walk of type " << static_cast<int>(type) << ", axis " << ax;
    }
}

// The normal quantile against reference values, in the centre and in both tails.
TEST(ProfileNoise, NormalQuantileMatchesTheNormalDistribution) {
    const struct {
        double p, z;
    } kCases[] = {{0.5, 0.0},         {0.975, 1.959963985}, {0.01, -2.326347874},
                  {0.001, -3.090232306}, {0.9999, 3.719016485}, {1e-12, -7.034483825}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.p);
        EXPECT_NEAR(normal_quantile(c.p), c.z, 1e-8 * (1.0 + std::fabs(c.z)));
        // 1 − p is rounded: 1 − 1e-12 is off by 1e-16, a relative 1e-4 of the tail's p.
        EXPECT_NEAR(normal_quantile(1.0 - c.p), -c.z, 1e-5);
    }
}

// The white noise's normals (the ziggurat, three axes from one hash) against the normal CDF, in
// the layers, the wedges and both tails beyond the base layer's edge (3.65), and the three axes
// of one hash uncorrelated.
TEST(ProfileNoise, ZigguratNormalsFollowTheNormalDistribution) {
    constexpr int kN = 1000000;
    const double kZ[] = {-4.0, -3.8, -3.0, -2.2, -1.3, -0.6, -0.1, 0.0, 0.35, 0.9, 1.7, 2.6, 3.8, 4.0};
    constexpr size_t kPoints = std::size(kZ);
    size_t below[3][kPoints] = {};
    double sum[3] = {}, sq[3] = {}, cross[3] = {};
    for (int k = 0; k < kN; ++k) {
        const uint64_t h = noise_mix(0x5eed0000u + static_cast<uint64_t>(k));
        double n[3];
        for (uint32_t a = 0; a < 3; ++a) {
            n[a] = normal_of_field(h, a);
            sum[a] += n[a];
            sq[a] += n[a] * n[a];
            for (size_t i = 0; i < kPoints; ++i) below[a][i] += n[a] < kZ[i];
        }
        for (uint32_t a = 0; a < 3; ++a) cross[a] += n[a] * n[(a + 1) % 3];
    }
    for (uint32_t a = 0; a < 3; ++a) {
        SCOPED_TRACE(::testing::Message() << "axis " << a);
        for (size_t i = 0; i < kPoints; ++i) {
            const double p = 0.5 * std::erfc(-kZ[i] / std::sqrt(2.0));
            // Five binomial SDs, and the 2^-13 position grid's share of a layer.
            const double tolerance = 5.0 * std::sqrt(p * (1.0 - p) / kN) + 1e-4 * p + 2.0 / kN;
            EXPECT_NEAR(static_cast<double>(below[a][i]) / kN, p, tolerance) << "z=" << kZ[i];
        }
        EXPECT_NEAR(sum[a] / kN, 0.0, 0.01);
        EXPECT_NEAR(sq[a] / kN, 1.0, 0.01);
        EXPECT_NEAR(cross[a] / kN, 0.0, 0.01) << "with axis " << (a + 1) % 3;
    }
}

TEST(ProfileSampler, PressureFollowsTheStandardAtmosphere) {
    EXPECT_DOUBLE_EQ(standard_pressure_hpa(0.0), 1013.25);
    EXPECT_NEAR(standard_pressure_hpa(1000.0), 898.75, 0.05);
    const DeviceProfile phone = Shipped("phone");
    const size_t p = IndexOf(phone, SensorType::PRESSURE);
    const ProfileSampler sampler(phone, 3);
    std::vector<SensorReading> out(phone.sensors.size());
    for (const double alt : {0.0, 1000.0}) {
        Surroundings around;
        around.altitude_m = alt;
        // Turn-on bias 0.3 hPa SD, instability 0.01, noise 0.01: 2 hPa is beyond six SDs.
        for (const double t : {0.0, 5.0, 100.0}) {
            sampler.sample(MotionSample{}, t, around, out);
            EXPECT_NEAR(out[p].values[0], standard_pressure_hpa(alt), 2.0) << alt << " m, t=" << t;
        }
    }
}

TEST(ProfileSampler, EveryValueIsFiniteAndWithinRange) {
    for (const char* name : {"phone", "foldable"}) {
        SCOPED_TRACE(name);
        const DeviceProfile profile = Shipped(name);
        std::vector<double> times;
        for (int k = 0; k < 600; ++k) times.push_back(0.1 * k);
        const auto runs = SampleAll(profile, times);
        for (size_t i = 0; i < times.size(); ++i) {
            for (size_t s = 0; s < profile.sensors.size(); ++s) {
                const ProfileSensor& sensor = profile.sensors[s];
                const SensorReading& r = runs[i][s];
                ASSERT_EQ(r.handle, sensor.handle);
                ASSERT_GE(r.count, 1u);
                for (size_t k = 0; k < r.count; ++k) {
                    ASSERT_TRUE(std::isfinite(r.values[k])) << sensor.name;
                    ASSERT_LE(std::fabs(r.values[k]), sensor.max_range) << sensor.name << " t=" << times[i];
                }
            }
            const SensorReading& rv = runs[i][IndexOf(profile, SensorType::GEOMAGNETIC_ROTATION_VECTOR)];
            ASSERT_EQ(rv.count, 4u);
            const double norm = std::hypot(rv.values[0], rv.values[1], rv.values[2]) ;
            EXPECT_NEAR(norm * norm + rv.values[3] * rv.values[3], 1.0, 1e-5);
        }
        EXPECT_EQ(runs[0][IndexOf(profile, SensorType::PROXIMITY)].values[0],
                  profile.sensors[IndexOf(profile, SensorType::PROXIMITY)].max_range);
    }
}

// The part reads truth · gain + bias + noise rounded to its resolution, held within its range.
TEST(ProfileSampler, QuantisesToTheResolutionAndSaturatesAtTheRange) {
    const DeviceProfile foldable = Shipped("foldable");
    const ProfileSampler sampler(foldable, 5);
    std::vector<SensorReading> out(foldable.sensors.size());
    const size_t u = IndexOf(foldable, SensorType::ACCELEROMETER_UNCALIBRATED);
    const size_t hinge = IndexOf(foldable, SensorType::HINGE_ANGLE);
    const float range = foldable.sensors[u].max_range;
    const double res = foldable.sensors[u].resolution;
    MotionSample hard;
    hard.accel = {200.0f, -200.0f, 3.3f};
    Surroundings around;
    around.hinge_deg = 500.0;
    for (const double t : {0.0, 1.5, 30.0}) {
        SCOPED_TRACE(t);
        sampler.sample(hard, t, around, out);
        EXPECT_EQ(out[u].values[0], range);
        EXPECT_EQ(out[u].values[1], -range);
        const double steps = out[u].values[2] / res;
        EXPECT_NEAR(steps, std::nearbyint(steps), 1e-3);
        EXPECT_EQ(out[hinge].values[0], foldable.sensors[hinge].max_range);
    }
    around.hinge_deg = 180.0;
    sampler.sample(hard, 0.0, around, out);
    EXPECT_EQ(out[hinge].values[0], 180.0f);
}

// Gravity and the magnetic field alone give the orientation the rotation vector has, in a world
// whose north is magnetic north.
TEST(ProfileSampler, GeomagneticRotationVectorIsTheTrueOrientation) {
    const DeviceProfile phone = Shipped("phone");
    auto parsed = scenario::parse_scenario(R"({"field": {"declination_deg": 0}, "timeline": [
        {"type": "hold", "pose": {"azimuth_deg": 30, "pitch_deg": -40, "roll_deg": 10}, "duration_s": 2},
        {"type": "rotate", "axis": "x", "by_deg": 200, "duration_s": 4}]})");
    ASSERT_TRUE(parsed) << parsed.error().message;
    scenario::ScenarioSource source(*parsed, 1);
    const ProfileSampler sampler(phone, 1);
    const size_t g = IndexOf(phone, SensorType::GEOMAGNETIC_ROTATION_VECTOR);
    const size_t r = IndexOf(phone, SensorType::ROTATION_VECTOR);
    std::vector<SensorReading> out(phone.sensors.size());
    for (const double t : {0.5, 2.5, 4.0, 5.9}) {
        SCOPED_TRACE(t);
        sampler.sample(source.sample(t), t, Surroundings{}, out);
        for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(out[g].values[k], out[r].values[k], 1e-4) << k;
    }
}

// The sampler is immutable: threads sampling one sampler at once, each at other times (other
// walk knots) than the rest, read what one thread alone reads.
TEST(ProfileSampler, ThreadsSampleOneSamplerAtOnce) {
    const DeviceProfile phone = Shipped("phone");
    const ProfileSampler sampler(phone, 21);
    HandheldSource source(3);
    constexpr size_t kInstants = 400;
    std::vector<double> times;
    std::vector<MotionSample> motion;
    for (size_t k = 0; k < kInstants; ++k) {
        times.push_back(0.37 * static_cast<double>(k));  // 148 s: fifteen knots
        motion.push_back(source.sample(times.back()));
    }
    std::vector<std::vector<SensorReading>> alone(kInstants,
                                                  std::vector<SensorReading>(phone.sensors.size()));
    for (size_t k = 0; k < kInstants; ++k) sampler.sample(motion[k], times[k], Surroundings{}, alone[k]);

    constexpr size_t kThreads = 4;
    std::array<size_t, kThreads> differ = {};
    std::vector<std::thread> threads;
    for (size_t th = 0; th < kThreads; ++th) {
        threads.emplace_back([&, th] {
            std::vector<SensorReading> out(phone.sensors.size());
            for (int round = 0; round < 5; ++round) {
                for (size_t i = 0; i < kInstants; ++i) {
                    const size_t k = (i + th * kInstants / kThreads) % kInstants;
                    sampler.sample(motion[k], times[k], Surroundings{}, out);
                    for (size_t s = 0; s < out.size(); ++s)
                        differ[th] += !SameBits(out[s], alone[k][s]);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t th = 0; th < kThreads; ++th) EXPECT_EQ(differ[th], 0u) << "thread " << th;
}

TEST(ProfileSampler, SamplingAllocatesNothing) {
    const DeviceProfile phone = Shipped("phone");
    const ProfileSampler sampler(phone, 1);
    HandheldSource source(1);
    std::vector<SensorReading> out(phone.sensors.size());
    const MotionSample m = source.sample(2.0);
    start_counting_allocations();
    for (int k = 0; k < 100; ++k) sampler.sample(m, 2.0 + k * 0.0025, Surroundings{}, out);
    EXPECT_EQ(stop_counting_allocations().allocations, 0u);
}

}  // namespace
}  // namespace qelvo::testing
