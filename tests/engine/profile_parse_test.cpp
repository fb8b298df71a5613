// Device profiles: the shipped ones keep the described sensors and add the phone's, every
// refusal names its line and key, and noise follows the requested rate.
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/profile/profile_file.h"
#include "engine/profile/profile_parse.h"
#include "engine/profile/sensor_kinds.h"
#include "engine/sensor_table.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::profile;
using ::aidl::android::hardware::sensors::SensorType;

// Loads from the folder QELVO_PROFILE_DIR names; on refusal records a non-fatal failure with the
// message and returns a default-constructed profile so the test reaches its own assertions.
DeviceProfile LoadShipped(const char* name) {
    Result<DeviceProfile> r = load_profile(name, QELVO_PROFILE_DIR);
    if (!r) {
        ADD_FAILURE() << r.error().message;
        return {};
    }
    return std::move(r).value();
}

// Each kSensors entry must appear in both shipped profiles with its handle, names, type, ranges,
// power and mode unchanged, and not wake-up; on_change in the table maps to on_change reporting,
// anything else to continuous.
TEST(ShippedProfiles, KeepTheDescribedSensorsOnHandlesOneToEight) {
    for (const char* name : {"phone", "foldable"}) {
        SCOPED_TRACE(name);
        const DeviceProfile p = LoadShipped(name);
        EXPECT_EQ(p.name, name);
        for (const SensorSpec& spec : kSensors) {
            SCOPED_TRACE(spec.name);
            const ProfileSensor* s = p.find(spec.handle);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->name, spec.name);
            EXPECT_EQ(s->vendor, spec.vendor);
            EXPECT_EQ(s->type, spec.type);
            EXPECT_EQ(s->type_string, spec.type_string);
            EXPECT_EQ(s->max_range, spec.max_range);
            EXPECT_EQ(s->resolution, spec.resolution);
            EXPECT_EQ(s->power_ma, spec.power);
            EXPECT_EQ(s->wake_up, false);
            EXPECT_EQ(s->reporting_mode,
                      spec.on_change ? ReportingMode::on_change : ReportingMode::continuous);
        }
    }
}

// From handle 9 up, in order; the foldable is the phone plus its hinge. Rates as delays:
// 400 Hz is 2500 µs, 12.5 Hz 80000 µs; the flags as the sensor list carries them.
TEST(ShippedProfiles, AddThePhonesSensorsFromHandleNine) {
    // Expected values for each added sensor; flags are what sensor_flags returns, 0 where none are
    // set.
    const struct {
        int32_t handle;
        SensorType type;
        int32_t min_delay_us, max_delay_us, fifo_max, flags;
    } kAdded[] = {
        {9, SensorType::ACCELEROMETER_UNCALIBRATED, 2500, 80000, 3000, 0},
        {10, SensorType::GYROSCOPE_UNCALIBRATED, 2500, 80000, 3000, 0},
        {11, SensorType::MAGNETIC_FIELD_UNCALIBRATED, 10000, 200000, 600, 0},
        {12, SensorType::PRESSURE, 40000, 1000000, 300, 0},
        {13, SensorType::PROXIMITY, 0, 0, 100, 1 | 2},
        {14, SensorType::STEP_DETECTOR, 0, 0, 100, 6},
        {15, SensorType::STEP_COUNTER, 0, 0, 100, 2},
        {16, SensorType::SIGNIFICANT_MOTION, -1, 0, 0, 1 | 4},
        {17, SensorType::GEOMAGNETIC_ROTATION_VECTOR, 5000, 200000, 300, 0},
        {18, SensorType::HINGE_ANGLE, 0, 0, 0, 1 | 2},
    };
    const DeviceProfile phone = LoadShipped("phone");
    const DeviceProfile foldable = LoadShipped("foldable");
    // The phone's last sensor is its dock's accelerometer, a dynamic one the foldable lacks.
    ASSERT_EQ(phone.sensors.size(), 18u);
    ASSERT_EQ(foldable.sensors.size(), 18u);
    // Shared sensors match by position, so both profiles list them in the same order.
    for (size_t i = 0; i < 17; ++i) {
        EXPECT_EQ(phone.sensors[i].handle, foldable.sensors[i].handle);
        EXPECT_EQ(phone.sensors[i].name, foldable.sensors[i].name);
    }
    for (const auto& want : kAdded) {
        SCOPED_TRACE(want.handle);
        const ProfileSensor* s = foldable.find(want.handle);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, want.type);
        EXPECT_EQ(s->min_delay_us, want.min_delay_us);
        EXPECT_EQ(s->max_delay_us, want.max_delay_us);
        EXPECT_EQ(s->fifo_max, want.fifo_max);
        EXPECT_EQ(sensor_flags(*s), want.flags);
        // Every added handle except 18, the hinge, is on the phone too.
        EXPECT_EQ(phone.find(want.handle) != nullptr, want.handle != 18);
    }
    // The binary proximity sensor: near is 0, far is its range; the hinge turns through 360.
    EXPECT_EQ(phone.find(13)->max_range, 5.0f);
    EXPECT_EQ(phone.find(13)->resolution, 5.0f);
    EXPECT_EQ(foldable.find(18)->max_range, 360.0f);
    // Accelerometer: additional info, very fast direct report on memory files; the gyroscope
    // adds its frame too.
    EXPECT_EQ(sensor_flags(*phone.find(1)), 0x40 | (3 << 7) | (1 << 10));
    EXPECT_EQ(sensor_flags(*phone.find(2)) & 0x40, 0x40);
    // The dock's accelerometer: dynamic, continuous, no direct report, no additional info.
    const ProfileSensor* dock = phone.find(20);
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->type, SensorType::ACCELEROMETER);
    EXPECT_TRUE(dock->dynamic);
    // 0x20 alone: the dynamic bit, with no direct-report or additional-info bits.
    EXPECT_EQ(sensor_flags(*dock), 0x20);
    EXPECT_EQ(foldable.find(20), nullptr);
}

// The phone's direct report: VERY_FAST on the accelerometer, the gyroscope and their twins, FAST
// on the magnetometer and its twin, memory files (ashmem, bit 10) only; nothing on the rest.
TEST(ShippedProfiles, ThePhoneOffersDirectReportOnMemoryFilesOnly) {
    // Mask over the direct-report fields, three rate bits from bit 7 and two channel bits from bit
    // 10, so other flags do not affect the comparison.
    constexpr int32_t kDirectBits = (7 << 7) | (3 << 10);
    const struct {
        int32_t handle;
        int32_t direct_flags;
    } kOffers[] = {{1, (3 << 7) | (1 << 10)}, {2, (3 << 7) | (1 << 10)},
                   {9, (3 << 7) | (1 << 10)}, {10, (3 << 7) | (1 << 10)},
                   {3, (2 << 7) | (1 << 10)}, {11, (2 << 7) | (1 << 10)}};
    const DeviceProfile phone = LoadShipped("phone");
    ASSERT_FALSE(phone.sensors.empty());
    for (const ProfileSensor& s : phone.sensors) {
        SCOPED_TRACE(s.handle);
        // Any sensor not in kOffers expects 0 under the mask.
        int32_t want = 0;
        for (const auto& o : kOffers)
            if (o.handle == s.handle) want = o.direct_flags;
        EXPECT_EQ(sensor_flags(s) & kDirectBits, want);
    }
}

// A kind is found by its type as by its string; a type a profile may not declare has none.
TEST(SensorKinds, TheTypeFindsTheKindItsStringFinds) {
    const struct {
        SensorType type;
        const char* type_string;  // nullptr: not declarable
        ReportingMode mode;
    } kCases[] = {
        {SensorType::ACCELEROMETER, "android.sensor.accelerometer", ReportingMode::continuous},
        {SensorType::MAGNETIC_FIELD_UNCALIBRATED, "android.sensor.magnetic_field_uncalibrated",
         ReportingMode::continuous},
        {SensorType::LIGHT, "android.sensor.light", ReportingMode::on_change},
        {SensorType::STEP_COUNTER, "android.sensor.step_counter", ReportingMode::on_change},
        {SensorType::SIGNIFICANT_MOTION, "android.sensor.significant_motion", ReportingMode::one_shot},
        {SensorType::STEP_DETECTOR, "android.sensor.step_detector", ReportingMode::special},
        {SensorType::HINGE_ANGLE, "android.sensor.hinge_angle", ReportingMode::on_change},
        {SensorType::HEART_RATE, nullptr, {}},
        {SensorType::META_DATA, nullptr, {}},
        {SensorType::ADDITIONAL_INFO, nullptr, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // A declarable type must be found by type and by string as the same entry with this type
        // and mode; the others give nullptr by type.
        const SensorKind* by_type = find_kind(c.type);
        if (c.type_string == nullptr) {
            EXPECT_EQ(by_type, nullptr);
            continue;
        }
        ASSERT_NE(by_type, nullptr);
        EXPECT_EQ(by_type, find_kind(c.type_string));
        EXPECT_EQ(by_type->type, c.type);
        EXPECT_EQ(by_type->mode, c.mode);
    }
}

// The white noise at a requested rate: density × √(rate / 2), an RMS figure at every rate.
TEST(NoiseAtRate, DensityFollowsHalfTheRateAndRmsDoesNot) {
    const DeviceProfile phone = LoadShipped("phone");
    // The accelerometer's noise is given as a density, the magnetometer's, per the checks below,
    // as an RMS figure.
    const ErrorModel& accel = phone.find(1)->error;
    const ErrorModel& mag = phone.find(3)->error;
    EXPECT_NEAR(accel.noise_density, 120e-6 * 9.80665, 1e-9);  // 120 µg/√Hz
    EXPECT_NEAR(phone.find(2)->error.noise_density, 0.007 * std::numbers::pi / 180,
                1e-10);  // °/s/√Hz
    // At 100 Hz the factor is √50 ≈ 7.07, so 120 µg/√Hz, about 1.177e-3 m/s², becomes about
    // 8.32e-3 m/s².
    EXPECT_NEAR(noise_sd_at_rate(accel, 100.0), accel.noise_density * std::sqrt(50.0), 1e-12);
    EXPECT_NEAR(noise_sd_at_rate(accel, 400.0), accel.noise_density * std::sqrt(200.0), 1e-12);
    // An RMS figure is returned as given, 0.3 at 5 Hz and at 100 Hz alike.
    EXPECT_DOUBLE_EQ(noise_sd_at_rate(mag, 5.0), 0.3);
    EXPECT_DOUBLE_EQ(noise_sd_at_rate(mag, 100.0), 0.3);
    // Zero, negative, NaN and infinite rates give 0 rather than a figure.
    for (const double bad : {0.0, -50.0, std::nan(""), HUGE_VAL})
        EXPECT_EQ(noise_sd_at_rate(accel, bad), 0.0);
}

using Keys = std::vector<std::pair<std::string, std::string>>;

// A profile with one block per sensor, one key a line. Each block is a valid accelerometer with
// `changes` applied (a key given "" is left out; a key the base lacks is added at its end). The
// first sensor's keys start on line 5: handle 5, type 6, name 7, vendor 8, max_range 9,
// resolution 10, power_ma 11, reporting_mode 12, min_delay_us 13, max_delay_us 14, added 15.
std::string Profile(const std::vector<Keys>& sensors) {
    std::string doc = "{\n\"name\": \"test\",\n\"sensors\": [\n";
    for (size_t i = 0; i < sensors.size(); ++i) {
        // The default handle is the position plus one, so blocks get distinct handles; the other
        // keys make a valid continuous accelerometer.
        Keys keys = {{"handle", std::to_string(i + 1)},
                     {"type", "\"android.sensor.accelerometer\""},
                     {"name", "\"A\""},
                     {"vendor", "\"V\""},
                     {"max_range", "39.2"},
                     {"resolution", "0.01"},
                     {"power_ma", "0.18"},
                     {"reporting_mode", "\"continuous\""},
                     {"min_delay_us", "2500"},
                     {"max_delay_us", "80000"}};
        // A change to a base key keeps that key's place and line; a later change to the same key
        // overrides an earlier one.
        for (const auto& [key, value] : sensors[i]) {
            bool found = false;
            for (auto& kv : keys) {
                if (kv.first == key) kv.second = value, found = true;
            }
            if (!found) keys.emplace_back(key, value);
        }
        std::string block;
        for (const auto& [key, value] : keys) {
            // An empty value drops the key, moving every later key up a line.
            if (value.empty()) continue;
            block += (block.empty() ? "" : ",\n") + ("\"" + key + "\": " + value);
        }
        doc += "{\n" + block + "\n}" + (i + 1 < sensors.size() ? ",\n" : "\n");
    }
    return doc + "]}\n";
}

// Yields "accepted" on success, so EXPECT_EQ against a message shows what was produced either way.
std::string ErrorOf(std::string_view text) {
    const Result<DeviceProfile> r = parse_profile(text);
    return r ? "accepted" : r.error().message;
}

TEST(ProfileParse, TheBaseDocumentIsAccepted) {
    // Two base sensors, the second with wake_up; version defaults to 1.
    const Result<DeviceProfile> r = parse_profile(Profile({{}, {{"wake_up", "true"}}}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->sensors.size(), 2u);
    EXPECT_EQ(r->sensors[1].handle, 2);
    EXPECT_EQ(r->sensors[0].version, 1);
    EXPECT_TRUE(r->sensors[1].wake_up);
}

// "dynamic" and "additional_info": absent is false; each sets its own flag and no other.
TEST(ProfileParse, DynamicAndAdditionalInfoSetTheirFlags) {
    // Four sensors: neither key, dynamic true, additional_info true, and both false.
    const Result<DeviceProfile> r = parse_profile(
        Profile({{}, {{"dynamic", "true"}}, {{"additional_info", "true"}},
                 {{"dynamic", "false"}, {"additional_info", "false"}}}));
    ASSERT_TRUE(r) << r.error().message;
    const struct {
        bool dynamic, additional_info;
        int32_t flags;
    } kWant[] = {{false, false, 0}, {true, false, 0x20}, {false, true, 0x40}, {false, false, 0}};
    for (size_t i = 0; i < std::size(kWant); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r->sensors[i].dynamic, kWant[i].dynamic);
        EXPECT_EQ(r->sensors[i].additional_info, kWant[i].additional_info);
        EXPECT_EQ(sensor_flags(r->sensors[i]), kWant[i].flags);
    }
}

TEST(ProfileParse, RefusalsNameTheLineAndTheKey) {
    const Keys kSigMotion = {{"type", "\"android.sensor.significant_motion\""},
                             {"reporting_mode", "\"one-shot\""},
                             {"min_delay_us", ""},
                             {"max_delay_us", ""}};
    auto with = [](Keys base, Keys more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // 1e999 fails while its number is read, so the message names no key; resolution and
    // turn_on_bias are bounded by max_range 39.2; a min_delay_us above max_delay_us is reported on
    // max_delay_us.
    const struct {
        std::vector<Keys> sensors;
        const char* want;
    } kCases[] = {
        {{{{"handle", "0"}}}, "line 5, sensors[0].handle: must be an integer in [1, 2147483647]"},
        {{{{"handle", "2.5"}}}, "line 5, sensors[0].handle: must be an integer in [1, 2147483647]"},
        {{{}, {{"handle", "1"}, {"type", "\"android.sensor.gyroscope\""}}},
         "line 17, sensors[1].handle: is already the handle of sensors[0]"},
        {{{{"type", "\"android.sensor.heart_rate\""}}},
         "line 6, sensors[0].type: unknown sensor type \"android.sensor.heart_rate\""},
        {{{{"type", ""}}}, "line 4, sensors[0].type: missing"},
        {{{{"name", "\"\""}}},
         "line 7, sensors[0].name: must be 1 to 64 printable ASCII characters"},
        {{{{"max_range", "0"}}}, "line 9, sensors[0].max_range: must be more than 0"},
        {{{{"max_range", "-3"}}}, "line 9, sensors[0].max_range: must lie in [0.0, 10000000000.0]"},
        {{{{"max_range", "1e999"}}}, "line 9: number 1e999 is out of range"},
        {{{{"resolution", "40"}}}, "line 10, sensors[0].resolution: must be at most max_range"},
        {{{{"power_ma", "\"low\""}}}, "line 11, sensors[0].power_ma: must be a number"},
        {{{{"reporting_mode", "\"on-change\""}}},
         "line 12, sensors[0].reporting_mode: must be continuous for android.sensor.accelerometer"},
        {{{{"type", "\"android.sensor.step_counter\""}}},
         "line 12, sensors[0].reporting_mode: must be on-change for android.sensor.step_counter"},
        {{{{"type", "\"android.sensor.step_detector\""}, {"reporting_mode", "\"on-change\""}}},
         "line 12, sensors[0].reporting_mode: must be special for android.sensor.step_detector"},
        {{{{"reporting_mode", "\"sometimes\""}}},
         "line 12, sensors[0].reporting_mode: must be continuous, on-change, one-shot or special"},
        {{with(kSigMotion, {{"wake_up", "false"}})},
         "line 13, sensors[0].wake_up: must be true for android.sensor.significant_motion"},
        {{with(kSigMotion, {{"wake_up", "true"}, {"min_delay_us", "0"}})},
         "line 13, sensors[0].min_delay_us: must be an integer in [-1, -1]"},
        {{with(kSigMotion, {{"wake_up", "true"}, {"fifo_max", "10"}})},
         "line 14, sensors[0].fifo_max: must be 0: a one-shot sensor does not batch"},
        {{{{"wake_up", "1"}}}, "line 15, sensors[0].wake_up: must be true or false"},
        {{{{"min_delay_us", "90000"}}},
         "line 14, sensors[0].max_delay_us: must be at least min_delay_us (90000)"},
        {{{{"min_delay_us", "0"}}},
         "line 13, sensors[0].min_delay_us: must be an integer in [1, 2147483647]"},
        {{{{"max_delay_us", ""}}}, "line 4, sensors[0].max_delay_us: missing"},
        {{{{"fifo_reserved", "301"}, {"fifo_max", "300"}}},
         "line 15, sensors[0].fifo_reserved: must be at most fifo_max (300)"},
        {{{{"fifo_max", "-1"}}},
         "line 15, sensors[0].fifo_max: must be an integer in [0, 1000000]"},
        {{{{"direct_report", "{\"max_rate\": \"warp\", \"channels\": [\"ashmem\"]}"}}},
         "line 15, sensors[0].direct_report.max_rate: must be normal, fast or very_fast"},
        {{{{"direct_report", "{\"max_rate\": \"fast\", \"channels\": [\"ashmem\", \"ashmem\"]}"}}},
         "line 15, sensors[0].direct_report.channels[1]: is listed twice"},
        {{{{"type", "\"android.sensor.light\""},
           {"reporting_mode", "\"on-change\""},
           {"direct_report", "{\"max_rate\": \"fast\", \"channels\": [\"ashmem\"]}"}}},
         "line 15, sensors[0].direct_report: only a continuous sensor reports on a direct channel"},
        {{{{"error", "{\"noise_density\": 0.001, \"noise_rms\": 0.01}"}}},
         "line 15, sensors[0].error.noise_rms: only one of noise_density and noise_rms may be "
         "given"},
        {{{{"dynamic", "\"yes\""}}}, "line 15, sensors[0].dynamic: must be true or false"},
        {{{{"additional_info", "1"}}},
         "line 15, sensors[0].additional_info: must be true or false"},
        {{{{"direct_report", "{\"max_rate\": \"fast\", \"channels\": [\"ashmem\"]}"},
           {"dynamic", "true"}}},
         "line 16, sensors[0].dynamic: a sensor on a direct channel cannot be dynamic"},
        {{{{"error", "{\"scale_factor_error\": 2}"}}},
         "line 15, sensors[0].error.scale_factor_error: must lie in [0.0, 0.5]"},
        {{{{"error", "{\"turn_on_bias\": 40}"}}},
         "line 15, sensors[0].error.turn_on_bias: must lie in [0.0, 39.2]"},
        {{{{"error", "{\"bias_walk\": 1}"}}}, "line 15, sensors[0].error.bias_walk: unknown key"},
        {{{{"colour", "\"red\""}}}, "line 15, sensors[0].colour: unknown key"},
    };
    for (const auto& c : kCases) {
        const std::string doc = Profile(c.sensors);
        // Traces the whole document, so a line number in a message can be checked against it.
        SCOPED_TRACE(doc);
        EXPECT_EQ(ErrorOf(doc), c.want);
    }
}

// The document as a whole: its shape, the number of sensors and its size.
TEST(ProfileParse, RefusesDocumentsOutOfShapeOrTooLarge) {
    std::vector<Keys> many(kMaxProfileSensors + 1);
    // The nesting case is 40 brackets deep; the size case is all spaces, one byte over the limit,
    // and its refusal carries no line.
    const std::pair<std::string, const char*> kCases[] = {
        {"[]", "line 1: the document must be an object"},
        {"{\"name\": \"x\"}", "line 1, sensors: missing"},
        {"{\"name\": \"x\",\n\"sensors\": []}", "line 2, sensors: must be a non-empty array"},
        {"{\"sensors\": [{}]}", "line 1, name: missing"},
        {"{\"name\": \"x\",\n\"seed\": 1}", "line 2, seed: unknown key"},
        {"{\"name\": \"x\", \"sensors\": [\n{\"handle\": 1,}]}",
         "line 2, column 14: syntax error while parsing object key - unexpected '}'; expected "
         "string literal"},
        {std::string(40, '[') + std::string(40, ']'), "line 1: nested too deeply"},
        {Profile(many), "line 3, sensors: has more than 64 sensors"},
        {std::string(kMaxProfileBytes + 1, ' '), "profile is larger than 64 KiB"},
    };
    for (const auto& [doc, want] : kCases) {
        SCOPED_TRACE(doc.substr(0, 200));
        EXPECT_EQ(ErrorOf(doc), want);
    }
    // 64 sensors is the limit, not a refusal.
    many.pop_back();
    // Dropping one leaves exactly kMaxProfileSensors sensors, which is accepted.
    EXPECT_EQ(ErrorOf(Profile(many)), "accepted");
}

}  // namespace
}  // namespace qelvo::testing
