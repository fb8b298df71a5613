// The profile checks of the conformance report over small captured event lists: each table has
// the good case and one fault per bad case.
#include <gtest/gtest.h>

#include <android/binder_status.h>

#include <cmath>
#include <limits>

#include "tools/sensorctl/conformance_profile.h"
#include "tools/sensorctl/conformance_profile_run.h"

namespace qelvo::testing {

using namespace ::qelvo::sensorctl;

namespace {

using Payload = Event::EventPayload;
// One millisecond in nanoseconds, the unit of every timestamp here.
constexpr int64_t kMs = 1'000'000;

// A handle-1 event of any type carrying a single float, the payload the scalar judges read.
Event Scalar(SensorType type, int64_t t, float v) {
    Event e;
    e.sensorHandle = 1;
    e.sensorType = type;
    e.timestamp = t;
    e.payload.set<Payload::scalar>(v);
    return e;
}
// A step-counter event on handle 15 that carries the running count in its stepCount field rather
// than as a scalar.
Event Steps(int64_t t, int64_t count) {
    Event e;
    e.sensorHandle = 15;
    e.sensorType = SensorType::STEP_COUNTER;
    e.timestamp = t;
    e.payload.set<Payload::stepCount>(count);
    return e;
}
// A step-detector event; its value defaults to 1, the only value the detector cases accept.
Event Step(int64_t t, float v = 1.0f) { return Scalar(SensorType::STEP_DETECTOR, t, v); }
// The flush-complete marker, a META_DATA event with only its meta payload set. Each passing case
// that holds one shows the judges step over it between data events.
Event Marker() {
    Event e;
    e.sensorType = SensorType::META_DATA;
    e.payload.set<Payload::meta>(
        Payload::MetaData{Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE});
    return e;
}
// A calibrated accelerometer event: x, y and z with a default status, and the handle left unset.
Event Cal(int64_t t, float x, float y, float z) {
    Event e;
    e.sensorType = SensorType::ACCELEROMETER;
    e.timestamp = t;
    e.payload.set<Payload::vec3>(Payload::Vec3{x, y, z, {}});
    return e;
}
// An uncalibrated accelerometer event: the measured x, y, z, then the bias bx, by, bz.
Event Uncal(int64_t t, float x, float y, float z, float bx, float by, float bz) {
    Event e;
    e.sensorType = SensorType::ACCELEROMETER_UNCALIBRATED;
    e.timestamp = t;
    e.payload.set<Payload::uncal>(Payload::Uncal{x, y, z, bx, by, bz});
    return e;
}

// A listed sensor with only its type, its raw flag bits and its delay bounds in microseconds set.
SensorInfo Listed(SensorType type, int32_t mode_bits, int32_t min_delay = 0, int32_t max_delay = 0) {
    SensorInfo s;
    s.type = type;
    s.flags = mode_bits;
    s.minDelayUs = min_delay;
    s.maxDelayUs = max_delay;
    return s;
}

TEST(ProfileChecks, ReportingModeIsTheTypes) {
    constexpr int32_t kContinuous = SensorInfo::SENSOR_FLAG_BITS_CONTINUOUS_MODE;
    constexpr int32_t kOnChange = SensorInfo::SENSOR_FLAG_BITS_ON_CHANGE_MODE;
    constexpr int32_t kOneShot = SensorInfo::SENSOR_FLAG_BITS_ONE_SHOT_MODE;
    constexpr int32_t kSpecial = SensorInfo::SENSOR_FLAG_BITS_SPECIAL_REPORTING_MODE;
    constexpr int32_t kWake = SensorInfo::SENSOR_FLAG_BITS_WAKE_UP;
    // Each type passes only under its own mode: continuous types with delay bounds, and on-change
    // and special types without them. The last case shows that a type the judge has no mode for
    // fails even when flagged on-change.
    const struct {
        SensorInfo sensor;
        bool ok;
    } cases[] = {
        {Listed(SensorType::ACCELEROMETER_UNCALIBRATED, kContinuous, 2500, 80000), true},
        {Listed(SensorType::PRESSURE, kContinuous, 40000, 1000000), true},
        {Listed(SensorType::GEOMAGNETIC_ROTATION_VECTOR, kContinuous, 5000, 200000), true},
        {Listed(SensorType::PROXIMITY, kOnChange | kWake), true},
        {Listed(SensorType::STEP_COUNTER, kOnChange), true},
        {Listed(SensorType::HINGE_ANGLE, kOnChange | kWake), true},
        {Listed(SensorType::STEP_DETECTOR, kSpecial), true},
        {Listed(SensorType::SIGNIFICANT_MOTION, kOneShot | kWake, -1, 0), true},
        {Listed(SensorType::PRESSURE, kOnChange), false},
        {Listed(SensorType::STEP_COUNTER, kContinuous, 10000, 100000), false},
        {Listed(SensorType::STEP_DETECTOR, kOnChange), false},
        {Listed(SensorType::SIGNIFICANT_MOTION, kOneShot, 0, 0), false},  // min delay not -1
        {Listed(SensorType::SIGNIFICANT_MOTION, kSpecial, -1, 0), false},
        {Listed(SensorType::HEART_RATE, kOnChange), false},  // a type without a known mode
    };
    for (const auto& c : cases) {
        const ProfileVerdict v = judge_reporting_mode(c.sensor);
        // The trace names the type by its enum number, followed by the judge's figure.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.sensor.type)) + ": " + v.figure);
        EXPECT_EQ(v.ok, c.ok);
    }
}

TEST(ProfileChecks, OnChangeReportsOnActivationThenOnlyChanges) {
    const int64_t called = 1000 * kMs, returned = 1001 * kMs, period = 10 * kMs;
    // The first event is due at activation. 1001 ms passes, 999 ms comes before the call and
    // fails, and 1422 ms (421 ms after the return) is judged too late. After the first event only
    // a changed value may follow: two 180s 10 ms apart fail, as does a count of 8 sent twice. A
    // marker between values breaks nothing.
    const struct {
        const char* name;
        std::vector<Event> events;
        bool ok;
    } cases[] = {
        {"first at activation, then changes",
         {Scalar(SensorType::PROXIMITY, 1001 * kMs, 5), Marker(),
          Scalar(SensorType::PROXIMITY, 1500 * kMs, 0), Scalar(SensorType::PROXIMITY, 1600 * kMs, 5)},
         true},
        {"one count, never changed", {Steps(1002 * kMs, 7)}, true},
        {"nothing at activation", {}, false},
        {"first too late", {Scalar(SensorType::PROXIMITY, 1422 * kMs, 5)}, false},
        {"first stamped before the call", {Scalar(SensorType::PROXIMITY, 999 * kMs, 5)}, false},
        {"a repeat", {Scalar(SensorType::HINGE_ANGLE, 1001 * kMs, 180),
                      Scalar(SensorType::HINGE_ANGLE, 1011 * kMs, 180)}, false},
        {"a repeated count", {Steps(1001 * kMs, 7), Steps(1500 * kMs, 8), Steps(1600 * kMs, 8)},
         false},
    };
    for (const auto& c : cases) {
        const ProfileVerdict v = judge_on_change(c.events, called, returned, period);
        SCOPED_TRACE(std::string(c.name) + ": " + v.figure);
        EXPECT_EQ(v.ok, c.ok);
    }
}

TEST(ProfileChecks, OneShotFiresAtMostOnceAndRefusesFlush) {
    // A significant-motion event at t nanoseconds; its value defaults to 1, the only value a
    // firing may carry.
    const auto motion = [](int64_t t, float v = 1.0f) {
        return Scalar(SensorType::SIGNIFICANT_MOTION, t, v);
    };
    // expect_fire says whether the sensor was moved during the run. When it is set, one event must
    // come and silence fails. Two firings fail whether it is set or not. The flush must be refused
    // with EX_ILLEGAL_ARGUMENT and no marker may follow.
    const struct {
        const char* name;
        std::vector<Event> events;
        bool expect_fire;
        int32_t flush;
        size_t markers;
        bool ok;
    } cases[] = {
        {"fired once while walking", {motion(5)}, true, EX_ILLEGAL_ARGUMENT, 0, true},
        {"still while held", {}, false, EX_ILLEGAL_ARGUMENT, 0, true},
        {"silent while walking", {}, true, EX_ILLEGAL_ARGUMENT, 0, false},
        {"fired twice", {motion(5), motion(9)}, true, EX_ILLEGAL_ARGUMENT, 0, false},
        {"fired twice while held", {motion(5), motion(9)}, false, EX_ILLEGAL_ARGUMENT, 0, false},
        {"a value other than 1", {motion(5, 2.0f)}, true, EX_ILLEGAL_ARGUMENT, 0, false},
        {"flush accepted", {motion(5)}, true, EX_NONE, 0, false},
        {"flush refused with a marker", {motion(5)}, true, EX_ILLEGAL_ARGUMENT, 1, false},
    };
    for (const auto& c : cases) {
        const ProfileVerdict v = judge_one_shot(c.events, c.expect_fire, c.flush, c.markers);
        SCOPED_TRACE(std::string(c.name) + ": " + v.figure);
        EXPECT_EQ(v.ok, c.ok);
    }
}

// A marked sensor's activation opens with a whole frame ahead of its first data event.
TEST(ProfileChecks, AdditionalInfoFramesOpenAMarkedSensorsActivation) {
    using InfoType = ::aidl::android::hardware::sensors::AdditionalInfo::AdditionalInfoType;
    // An ADDITIONAL_INFO event of the given frame type and serial; handle and timestamp stay
    // unset.
    const auto frame = [](InfoType type, int32_t serial = 0) {
        ::aidl::android::hardware::sensors::AdditionalInfo info;
        info.type = type;
        info.serial = serial;
        Event e;
        e.sensorType = SensorType::ADDITIONAL_INFO;
        e.payload.set<Payload::additional>(info);
        return e;
    };
    const Event begin = frame(InfoType::AINFO_BEGIN), end = frame(InfoType::AINFO_END);
    const Event temp = frame(InfoType::AINFO_INTERNAL_TEMPERATURE);
    const Event sampling = frame(InfoType::AINFO_SAMPLING);
    // One accelerometer data event, reused wherever a case needs a data event.
    const Event data = Cal(10, 0, 0, 9.8f);
    // For a marked sensor, a begin...end frame must come before the first data event and hold only
    // info events with non-negative serials. A later frame must be whole and free of data. A frame
    // with no data after it fails. A frame from an unmarked sensor fails.
    const struct {
        const char* name;
        std::vector<Event> events;
        bool marked, ok;
    } cases[] = {
        {"framed", {begin, temp, sampling, end, data, data}, true, true},
        {"framed, a marker after", {begin, end, data, Marker()}, true, true},
        {"a second whole frame later", {begin, end, data, begin, temp, end, data}, true, true},
        {"no frame", {data, data}, true, false},
        {"frame after the first event", {data, begin, temp, end, data}, true, false},
        {"no end", {begin, temp, data}, true, false},
        {"no begin", {temp, end, data}, true, false},
        {"begin twice", {begin, begin, end, data}, true, false},
        {"an event inside a later frame", {begin, end, data, begin, data, end}, true, false},
        {"negative serial", {begin, frame(InfoType::AINFO_SAMPLING, -1), end, data}, true, false},
        {"frame but no data", {begin, end}, true, false},
        {"not marked, no frame", {data}, false, true},
        {"not marked, framed", {begin, end, data}, false, false},
    };
    for (const auto& c : cases) {
        const ProfileVerdict v = judge_additional_info(c.events, c.marked);
        SCOPED_TRACE(std::string(c.name) + ": " + v.figure);
        EXPECT_EQ(v.ok, c.ok);
    }
}

TEST(ProfileChecks, StepDetectorEventsAreOnlyOnes) {
    // min_events is how many steps the run needs. Every event except a marker must be a scalar 1,
    // so a zero or a stepCount payload fails.
    const struct {
        const char* name;
        std::vector<Event> events;
        size_t min_events;
        bool ok;
    } cases[] = {
        {"steps", {Step(1), Marker(), Step(2)}, 2, true},
        {"none while held", {}, 0, true},
        {"none while walking", {}, 1, false},
        {"a zero", {Step(1), Step(2, 0.0f)}, 1, false},
        {"a step count payload", {Step(1), Steps(2, 1)}, 1, false},
    };
    for (const auto& c : cases) {
        const ProfileVerdict v = judge_step_detector(c.events, c.min_events);
        SCOPED_TRACE(std::string(c.name) + ": " + v.figure);
        EXPECT_EQ(v.ok, c.ok);
    }
}

TEST(ProfileChecks, CalibratedIsUncalibratedMinusBiasExactly) {
    // 0.1f - 0.3f is not 0.1 - 0.3 rounded once: the check takes the float subtraction.
    const float x = 0.1f, bx = 0.3f, y = 9.80665f, by = -0.0981f, z = 1e-7f, bz = 1e7f;
    const Event good_cal = Cal(10, x - bx, y - by, z - bz);
    const Event good_uncal = Uncal(10, x, y, z, bx, by, bz);
    // The next float above x - bx, one ulp from the float result.
    const float off_by_one_ulp = std::nextafter(x - bx, 1.0f);
    // Calibrated and uncalibrated events are paired by equal timestamp, 10 with 10 and 20 with 20,
    // with markers aside; 1 - 1 gives an exact 0. Lists with no common timestamp fail, and so does
    // a NaN in a pair.
    const struct {
        const char* name;
        std::vector<Event> cal, uncal;
        bool ok;
    } cases[] = {
        {"pairs", {good_cal, Cal(20, 0, 0, 0), Marker()},
         {good_uncal, Uncal(20, 1, 1, 1, 1, 1, 1), Marker()}, true},
        {"one ulp off", {good_cal, Cal(20, off_by_one_ulp, y - by, z - bz)},
         {good_uncal, Uncal(20, x, y, z, bx, by, bz)}, false},
        {"the uncalibrated value itself", {good_cal, Cal(20, x, y, z)},
         {good_uncal, Uncal(20, x, y, z, bx, by, bz)}, false},
        {"no equal timestamps", {Cal(10, 0, 0, 0), Cal(30, 0, 0, 0)},
         {Uncal(11, 0, 0, 0, 0, 0, 0), Uncal(31, 0, 0, 0, 0, 0, 0)}, false},
        {"a NaN", {good_cal, Cal(20, std::numeric_limits<float>::quiet_NaN(), 0, 0)},
         {good_uncal, Uncal(20, 0, 0, 0, 0, 0, 0)}, false},
    };
    for (const auto& c : cases) {
        // The same 2 is passed for every case; the pairs case supplies exactly two matched
        // timestamps.
        const ProfileVerdict v = judge_uncalibrated_pair(c.cal, c.uncal, 2);
        SCOPED_TRACE(std::string(c.name) + ": " + v.figure);
        EXPECT_EQ(v.ok, c.ok);
    }
}

TEST(ProfileChecks, StepCounterGainsWhatTheDetectorDetected) {
    // The detector from t = 0, the counter from t = 10 (its first event reports 40 steps so far).
    std::vector<Event> detector;
    // Eleven detector steps; the ten after t = 10 (15 to 105) should lift the counter from 40 to
    // 50.
    for (int64_t t = 5; t <= 105; t += 10) detector.push_back(Step(t));  // 5, 15, ..., 105
    // Each counter event should track 40 plus the detector's steps after t = 10 up to its own
    // time: 41 at 15 and 45 at 55. With 1 as the last argument, 49 still passes but 48 fails. 60
    // counts steps twice, a drop from 46 to 45 goes back, and staying at 40 never moves.
    const struct {
        const char* name;
        std::vector<Event> counter;
        bool ok;
    } cases[] = {
        {"every step", {Steps(10, 40), Steps(15, 41), Steps(55, 45), Steps(105, 50)}, true},
        {"one behind", {Steps(10, 40), Steps(105, 49)}, true},
        {"two behind", {Steps(10, 40), Steps(105, 48)}, false},
        {"double counted", {Steps(10, 40), Steps(105, 60)}, false},
        {"went back", {Steps(10, 40), Steps(55, 46), Steps(60, 45), Steps(105, 50)}, false},
        {"never moved", {Steps(10, 40), Steps(105, 40)}, false},
        {"no event", {Marker()}, false},
        {"a scalar payload", {Steps(10, 40), Scalar(SensorType::STEP_COUNTER, 105, 50)}, false},
    };
    for (const auto& c : cases) {
        const ProfileVerdict v = judge_step_counter(c.counter, detector, 1);
        SCOPED_TRACE(std::string(c.name) + ": " + v.figure);
        EXPECT_EQ(v.ok, c.ok);
    }
}

TEST(ProfileChecks, PressureFollowsTheStandardAtmosphere) {
    // At sea level the model gives the standard 1013.25 hPa exactly.
    EXPECT_DOUBLE_EQ(standard_pressure_hpa(0), 1013.25);
    // The standard atmosphere's table gives 898.75 hPa at 1000 m.
    EXPECT_NEAR(standard_pressure_hpa(1000), 898.75, 0.05);

    // A pressure reading stamped 1 ns.
    const auto p = [](float v) { return Scalar(SensorType::PRESSURE, 1, v); };
    // With 1013.25 expected and 1.0 as the last figure, readings within 0.15 hPa pass while
    // 1016.0, 2.75 off, fails. 101325 fails as a value in pascals rather than hectopascals. A list
    // of only markers fails, as do a NaN and a vec3 payload.
    const struct {
        const char* name;
        std::vector<Event> events;
        bool ok;
    } cases[] = {
        {"around sea level", {p(1013.1f), p(1013.4f), Marker(), p(1013.3f)}, true},
        {"in pascals", {p(101325.0f)}, false},
        {"one event far off", {p(1013.2f), p(1013.3f), p(1016.0f)}, false},
        {"a NaN", {p(1013.2f), p(std::numeric_limits<float>::quiet_NaN())}, false},
        {"no event", {Marker()}, false},
        {"a vector payload", {Cal(1, 1013.25f, 0, 0)}, false},
    };
    for (const auto& c : cases) {
        const ProfileVerdict v = judge_pressure(c.events, 1013.25, 1.0);
        SCOPED_TRACE(std::string(c.name) + ": " + v.figure);
        EXPECT_EQ(v.ok, c.ok);
    }
}

// The profile's checks run when describe names a profile or the list outgrows the eight
// described sensors; the default and platform modes' reports stay as they were.
TEST(ProfileChecks, RunWhenAProfileIsServed) {
    // Default-constructed lists: only their sizes, eight and nine, matter to these cases.
    const std::vector<SensorInfo> eight(8), nine(9);
    const struct {
        std::optional<std::string> describe;
        const std::vector<SensorInfo>* sensors;
        std::optional<std::string> profile;
        // described_profile returns the profile only when describe names it as a string; null or a
        // number gives none. Without a describe that names a mode, nine sensors are enough to
        // serve a profile, while eight are not.
        bool serves;
    } cases[] = {
        {R"({"mode": "profile", "profile": "phone"})", &eight, "phone", true},
        {R"({"mode": "platform", "profile": null})", &eight, std::nullopt, false},
        {R"({"mode": "default"})", &eight, std::nullopt, false},
        {std::nullopt, &eight, std::nullopt, false},
        {std::nullopt, &nine, std::nullopt, true},
        {R"({"profile": 7})", &eight, std::nullopt, false},
        {"not json", &nine, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.describe.value_or("(no control interface)"));
        EXPECT_EQ(conformance::described_profile(c.describe), c.profile);
        EXPECT_EQ(conformance::serves_profile(c.describe, *c.sensors), c.serves);
    }
}

}  // namespace
}  // namespace qelvo::testing
