// The profile mode stepped on a clock of the test's own: its list is the profile's, continuous
// sensors keep their grid up to 400 Hz, on-change sensors report only changes, significant
// motion fires once and turns off (its flush refused, no marker), the step sensors follow the
// walk, uncalibrated minus bias is the calibrated value, and refusals follow the contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "hal/internal/profile_schedule.h"
#include "hal/qelvo_control.h"
#include "profile_test_support.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::ISensors;
using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;

// Handles of the shipped profiles.
enum : int32_t {
    kAccel = 1,
    kGyro = 2,
    kMag = 3,
    kGravity = 4,
    kLinear = 5,
    kRotation = 6,
    kGame = 7,
    kLight = 8,
    kAccelUncal = 9,
    kGyroUncal = 10,
    kMagUncal = 11,
    kPressure = 12,
    kProximity = 13,
    kStepDetector = 14,
    kStepCounter = 15,
    kSignificant = 16,
    kGeomagnetic = 17,
    kHinge = 18,
};

std::vector<int64_t> stamps(const std::vector<Written>& events) {
    std::vector<int64_t> out;
    for (const Written& w : events) out.push_back(w.event.timestamp);
    return out;
}

TEST(ProfileMode, ListsTheProfileItServes) {
    for (const char* name : {"phone", "foldable"}) {
        SCOPED_TRACE(name);
        const auto profile = shipped_profile(name);
        ASSERT_NE(profile, nullptr);
        ProfileDevice device(profile);
        std::vector<SensorInfo> list;
        ASSERT_TRUE(device.hal->getSensorsList(&list).isOk());
        // A dynamic sensor is listed only once connected; they all start disconnected.
        std::vector<const profile::ProfileSensor*> listed;
        for (const auto& s : profile->sensors) {
            if (!s.dynamic) listed.push_back(&s);
        }
        ASSERT_EQ(list.size(), listed.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const profile::ProfileSensor& s = *listed[i];
            const SensorInfo& e = list[i];
            SCOPED_TRACE(s.name);
            EXPECT_EQ(e.sensorHandle, s.handle);
            EXPECT_EQ(e.name, s.name);
            EXPECT_EQ(e.vendor, s.vendor);
            EXPECT_EQ(e.version, s.version);
            EXPECT_EQ(e.type, s.type);
            EXPECT_EQ(e.typeAsString, s.type_string);
            EXPECT_EQ(e.maxRange, s.max_range);
            EXPECT_EQ(e.resolution, s.resolution);
            EXPECT_EQ(e.power, s.power_ma);
            EXPECT_EQ(e.minDelayUs, s.min_delay_us);
            EXPECT_EQ(e.maxDelayUs, s.max_delay_us);
            EXPECT_EQ(e.fifoReservedEventCount, s.fifo_reserved);
            EXPECT_EQ(e.fifoMaxEventCount, s.fifo_max);
            EXPECT_EQ(e.flags,
                      profile::sensor_flags(s) | SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION);
        }
    }
}

TEST(ProfileMode, PeriodsAreClampedIntoEachSensorsLimits) {
    const auto phone = shipped_profile("phone");
    ASSERT_NE(phone, nullptr);
    const ProfileSchedule schedule(*phone);
    const struct {
        int32_t handle;
        int64_t requested;
        int64_t period;
        int64_t served;
    } cases[] = {
        {kAccel, 0, 2'500'000, 2'500'000},                // minDelayUs 2500: 400 Hz
        {kAccel, 20 * kMs, 20 * kMs, 20 * kMs},           // inside: kept
        {kAccel, 5 * kSec, 80 * kMs, 80 * kMs},           // maxDelayUs 80000
        {kMag, 1 * kMs, 10 * kMs, 10 * kMs},              // 100 Hz at most
        {kPressure, 10 * kMs, 40 * kMs, 40 * kMs},        // 25 Hz at most
        {kPressure, 5 * kSec, kSec, kSec},                // 1 Hz at least
        {kLight, 0, 10 * kMs, 10 * kMs},                  // on-change: polled no faster than 10 ms
        {kLight, kSec, 200 * kMs, 200 * kMs},             // its maxDelayUs
        {kProximity, 5 * kSec, kSec, kSec},               // no maxDelayUs: polled at least each 1 s
        {kStepDetector, 100 * kMs, 100 * kMs, 20 * kMs},  // special: looked at every 20 ms
        {kStepDetector, 0, 10 * kMs, 10 * kMs},
        {kSignificant, 3 * kSec, 20 * kMs, 20 * kMs},  // one-shot: its own poll
    };
    ProfileSchedule s(*phone);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "handle " << c.handle << " asked " << c.requested);
        const size_t i = *schedule.index_of(c.handle);
        EXPECT_EQ(schedule.clamp_period(i, c.requested), c.period);
        s.set_period(i, c.requested, 0);
        EXPECT_EQ(s.slot(i).serve_ns, c.served);
    }
}

// Fast sensors stream on their own grids whatever the wake-ups: every deadline served once,
// stamped with itself, none written before it.
TEST(ProfileMode, ContinuousSensorsKeepTheirGridUpTo400Hz) {
    ProfileDevice device(shipped_profile("phone"));
    const std::map<int32_t, int64_t> periods = {
        {kAccel, 2'500'000},     {kGyro, 2'500'000},      {kAccelUncal, 2'500'000},
        {kGyroUncal, 2'500'000}, {kMag, 10 * kMs},        {kRotation, 5 * kMs},
        {kGame, 5 * kMs},        {kGeomagnetic, 5 * kMs}, {kGravity, 5 * kMs},
        {kLinear, 5 * kMs},      {kPressure, 40 * kMs},
    };
    for (const auto& [handle, period] : periods) {
        ASSERT_TRUE(device.hal->batch(handle, period, 0).isOk());
        ASSERT_TRUE(device.hal->activate(handle, true).isOk());
    }
    // Irregular wake-ups, some late by many periods.
    std::vector<Written> events;
    for (const int64_t step : {7 * kMs, 1 * kMs, 13 * kMs, 3 * kMs, 29 * kMs}) {
        auto more = device.run_until(g_test_clock - kPumpStart + 200 * kMs, step);
        events.insert(events.end(), more.begin(), more.end());
    }
    const int64_t end = g_test_clock.load();
    for (const auto& [handle, period] : periods) {
        SCOPED_TRACE(handle);
        const auto mine = of_handle(events, handle);
        std::vector<int64_t> expected;
        for (int64_t t = kPumpStart; t <= end; t += period) expected.push_back(t);
        EXPECT_EQ(stamps(mine), expected);
        for (const Written& w : mine) EXPECT_LE(w.event.timestamp, w.at);
    }
}

TEST(ProfileMode, UncalibratedMinusBiasIsTheCalibratedValue) {
    ProfileDevice device(shipped_profile("phone"));
    const std::pair<int32_t, int32_t> twins[] = {
        {kAccel, kAccelUncal}, {kGyro, kGyroUncal}, {kMag, kMagUncal}};
    for (const auto& [cal, uncal] : twins) {
        // Different rates: the part draws at the faster, both carry the same draw.
        ASSERT_TRUE(device.hal->batch(cal, 10 * kMs, 0).isOk());
        ASSERT_TRUE(device.hal->batch(uncal, 20 * kMs, 0).isOk());
        ASSERT_TRUE(device.hal->activate(cal, true).isOk());
        ASSERT_TRUE(device.hal->activate(uncal, true).isOk());
    }
    const auto events = device.run_until(kSec, 5 * kMs);
    for (const auto& [cal, uncal] : twins) {
        SCOPED_TRACE(cal);
        std::map<int64_t, Payload::Vec3> calibrated;
        for (const Written& w : of_handle(events, cal)) {
            calibrated[w.event.timestamp] = w.event.payload.get<Payload::vec3>();
        }
        size_t compared = 0;
        bool some_bias = false;
        for (const Written& w : of_handle(events, uncal)) {
            ASSERT_EQ(w.event.payload.getTag(), Payload::uncal);
            const auto& u = w.event.payload.get<Payload::uncal>();
            const auto it = calibrated.find(w.event.timestamp);
            ASSERT_NE(it, calibrated.end());
            EXPECT_EQ(it->second.x, u.x - u.xBias);
            EXPECT_EQ(it->second.y, u.y - u.yBias);
            EXPECT_EQ(it->second.z, u.z - u.zBias);
            some_bias = some_bias || u.xBias != 0.0f;
            ++compared;
        }
        EXPECT_EQ(compared, 51u);
        EXPECT_TRUE(some_bias);
    }
}

// Proximity and the hinge report on activation and then only when the world changes them.
TEST(ProfileMode, OnChangeSensorsReportOnlyChanges) {
    ProfileDevice device(shipped_profile("foldable"), std::make_unique<TestWorld>(77));
    for (const int32_t h : {kProximity, kHinge}) {
        ASSERT_TRUE(device.hal->batch(h, 0, 0).isOk());  // polled every 10 ms
        ASSERT_TRUE(device.hal->activate(h, true).isOk());
    }
    const auto events = device.run_until(3 * kSec, 7 * kMs);
    const auto near = of_handle(events, kProximity);
    ASSERT_EQ(near.size(), 3u);
    const float far_cm = 5.0f;
    const float values[] = {far_cm, 0.0f, far_cm};
    const int64_t at[] = {kPumpStart, kPumpStart + kSec, kPumpStart + 2 * kSec};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(near[i].event.sensorType, SensorType::PROXIMITY);
        EXPECT_EQ(near[i].event.payload.get<Payload::scalar>(), values[i]);
        EXPECT_EQ(near[i].event.timestamp, at[i]);
    }
    const auto hinge = of_handle(events, kHinge);
    ASSERT_EQ(hinge.size(), 2u);
    EXPECT_EQ(hinge[0].event.payload.get<Payload::scalar>(), 180.0f);
    EXPECT_EQ(hinge[1].event.payload.get<Payload::scalar>(), 90.0f);
    EXPECT_EQ(hinge[1].event.timestamp, kPumpStart + 1500 * kMs);

    // Activated again: a first value at once, though nothing changed.
    ASSERT_TRUE(device.hal->activate(kHinge, false).isOk());
    ASSERT_TRUE(device.hal->activate(kHinge, true).isOk());
    const auto again = of_handle(device.run_until(4 * kSec, 7 * kMs), kHinge);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].event.payload.get<Payload::scalar>(), 90.0f);
}

TEST(ProfileMode, SignificantMotionFiresOnceAndTurnsOff) {
    ProfileDevice device(shipped_profile("phone"), std::make_unique<TestWorld>(77));
    ASSERT_TRUE(device.hal->activate(kSignificant, true).isOk());
    // Nothing to flush, even while armed: refused, and no marker.
    EXPECT_EQ(exception_of(device.hal->flush(kSignificant)), EX_ILLEGAL_ARGUMENT);
    const auto events = device.run_until(10 * kSec, 30 * kMs);
    ASSERT_EQ(events.size(), 1u);
    const Event& fired = events[0].event;
    EXPECT_EQ(fired.sensorHandle, kSignificant);
    EXPECT_EQ(fired.sensorType, SensorType::SIGNIFICANT_MOTION);
    EXPECT_EQ(fired.payload.get<Payload::scalar>(), 1.0f);
    // The walk's first step 3 s in: 0.25 + 3 = 3.25 s.
    EXPECT_EQ(fired.timestamp, kPumpStart + 3250 * kMs);
    EXPECT_LE(events[0].at - fired.timestamp, 20 * kMs);
    EXPECT_EQ(exception_of(device.hal->flush(kSignificant)), EX_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(device.drain().empty()) << "a one-shot flush writes no marker";

    // Activated again, it fires once more from then on.
    ASSERT_TRUE(device.hal->activate(kSignificant, true).isOk());
    const auto later = device.run_until(20 * kSec, 30 * kMs);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].event.timestamp, kPumpStart + 10250 * kMs);
}

// One detector event per step, stamped with the step's moment; the counter counts the steps
// taken while it is active and starts each activation with the count so far.
TEST(ProfileMode, StepSensorsFollowTheWalk) {
    ProfileDevice device(shipped_profile("phone"), std::make_unique<TestWorld>(77));
    TestWorld walk(77);
    ASSERT_TRUE(device.hal->activate(kStepDetector, true).isOk());
    ASSERT_TRUE(device.hal->activate(kStepCounter, true).isOk());
    auto events = device.run_until(10 * kSec, 13 * kMs);

    const auto detected = of_handle(events, kStepDetector);
    ASSERT_EQ(detected.size(), walk.steps_by(10.0));
    for (size_t n = 0; n < detected.size(); ++n) {
        const Written& w = detected[n];
        EXPECT_EQ(w.event.sensorType, SensorType::STEP_DETECTOR);
        EXPECT_EQ(w.event.payload.get<Payload::scalar>(), 1.0f);
        EXPECT_EQ(w.event.timestamp,
                  kPumpStart + static_cast<int64_t>(*walk.step_time(n + 1) * 1e9));
        EXPECT_LE(w.event.timestamp, w.at);
        EXPECT_LE(w.at - w.event.timestamp, 2 * kSec);
    }

    auto counted = of_handle(events, kStepCounter);
    ASSERT_FALSE(counted.empty());
    EXPECT_EQ(counted.front().event.payload.get<Payload::stepCount>(), 0);
    EXPECT_EQ(counted.front().event.timestamp, kPumpStart);
    for (size_t i = 1; i < counted.size(); ++i) {
        const Written& w = counted[i];
        EXPECT_EQ(w.event.payload.get<Payload::stepCount>(), static_cast<int64_t>(i));
        // Stamped with the step that made the count.
        EXPECT_EQ(w.event.timestamp, detected[i - 1].event.timestamp);
        EXPECT_LE(w.at - w.event.timestamp, 10 * kSec);
    }
    EXPECT_EQ(counted.back().event.payload.get<Payload::stepCount>(),
              static_cast<int64_t>(walk.steps_by(10.0)));

    // Off from 10 s to 20 s: those steps do not count; back on, the count so far comes first.
    ASSERT_TRUE(device.hal->activate(kStepCounter, false).isOk());
    device.run_until(20 * kSec, 13 * kMs);
    ASSERT_TRUE(device.hal->activate(kStepCounter, true).isOk());
    counted = of_handle(device.run_until(25 * kSec, 13 * kMs), kStepCounter);
    ASSERT_FALSE(counted.empty());
    const int64_t before = static_cast<int64_t>(walk.steps_by(10.0));
    EXPECT_EQ(counted.front().event.payload.get<Payload::stepCount>(), before);
    EXPECT_EQ(counted.back().event.payload.get<Payload::stepCount>(),
              before + static_cast<int64_t>(walk.steps_by(25.0) - walk.steps_by(20.0)));
}

// The control interface names the profile, and a scenario loaded while it runs plays as usual
// (one that names another mode is refused, as in platform mode; faults play here:
// profile_faults_test.cpp).
TEST(ProfileMode, ControlDescribesTheProfileAndLoadsScenarios) {
    ProfileDevice device(shipped_profile("phone"));
    const auto control = ::ndk::SharedRefBase::make<QelvoControl>(device.hal);
    std::string text;
    ASSERT_TRUE(control->describe(&text).isOk());
    const auto described = nlohmann::json::parse(text);
    EXPECT_EQ(described.at("profile"), "phone");
    EXPECT_EQ(described.at("mode"), "profile");

    ASSERT_TRUE(device.hal->batch(kAccel, 10 * kMs, 0).isOk());
    ASSERT_TRUE(device.hal->activate(kAccel, true).isOk());
    device.run_until(100 * kMs, 10 * kMs);
    // Written for another profile, or another mode: refused. Written for this one, by its name
    // or a path to a file of that name: played.
    for (const char* refused : {R"({"mode": "default", "timeline": [{"type": "hold"}]})",
                                R"({"profile": "foldable", "timeline": [{"type": "hold"}]})",
                                R"({"profile": "/x/phone-2.json", "timeline": [{"type": "hold"}]})"}) {
        EXPECT_EQ(exception_of(control->loadScenario(refused, {}, {})), EX_ILLEGAL_ARGUMENT)
            << refused;
    }
    ASSERT_TRUE(control
                    ->loadScenario(R"({"profile": "/x/phone.json", "timeline": [{"type": "hold"}]})",
                                   {}, {})
                    .isOk());
    ASSERT_TRUE(control
                    ->loadScenario(
                        R"({"name": "still", "seed": 7, "timeline": [{"type": "hold"}]})", {}, {})
                    .isOk());
    const auto events = of_handle(device.run_until(300 * kMs, 10 * kMs), kAccel);
    EXPECT_EQ(device.hal->source_info().name, "scenario:still");
    EXPECT_EQ(events.size(), 20u) << "the stream goes on through the change";
}

TEST(ProfileMode, RefusesArgumentsOutsideTheContract) {
    ProfileDevice device(shipped_profile("phone"));
    const struct {
        const char* what;
        std::function<ndk::ScopedAStatus(QelvoSensors&)> call;
    } cases[] = {
        {"activate 0", [](QelvoSensors& h) { return h.activate(0, true); }},
        {"activate 18 (not a phone's)", [](QelvoSensors& h) { return h.activate(18, true); }},
        {"batch 99", [](QelvoSensors& h) { return h.batch(99, 20 * kMs, 0); }},
        {"batch negative period", [](QelvoSensors& h) { return h.batch(1, -5, 0); }},
        {"batch negative latency", [](QelvoSensors& h) { return h.batch(1, 20 * kMs, -1); }},
        {"flush unknown", [](QelvoSensors& h) { return h.flush(42); }},
        {"flush inactive", [](QelvoSensors& h) { return h.flush(kPressure); }},
        {"flush one-shot", [](QelvoSensors& h) { return h.flush(kSignificant); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exception_of(c.call(*device.hal)), EX_ILLEGAL_ARGUMENT) << c.what;
    }
    EXPECT_TRUE(device.drain().empty()) << "no marker for a refused flush";

    // An active sensor's flush: its marker.
    ASSERT_TRUE(device.hal->activate(kPressure, true).isOk());
    ASSERT_TRUE(device.hal->flush(kPressure).isOk());
    const auto marker = device.drain();
    ASSERT_EQ(marker.size(), 1u);
    EXPECT_EQ(marker[0].event.sensorType, SensorType::META_DATA);
    EXPECT_EQ(marker[0].event.sensorHandle, kPressure);

    // Injection: a handle of the profile with its own type, in injection mode only.
    Event injected;
    injected.sensorHandle = kPressure;
    injected.sensorType = SensorType::PRESSURE;
    injected.timestamp = 42;
    injected.payload.set<Payload::scalar>(990.0f);
    EXPECT_EQ(exception_of(device.hal->injectSensorData(injected)), EX_ILLEGAL_STATE);
    ASSERT_TRUE(device.hal->setOperationMode(ISensors::OperationMode::DATA_INJECTION).isOk());
    Event wrong_type = injected;
    wrong_type.sensorType = SensorType::LIGHT;
    EXPECT_EQ(exception_of(device.hal->injectSensorData(wrong_type)), EX_ILLEGAL_ARGUMENT);
    ASSERT_TRUE(device.hal->injectSensorData(injected).isOk());
    const auto looped = device.drain();
    ASSERT_EQ(looped.size(), 1u);
    EXPECT_EQ(looped[0].event.timestamp, 42);
    EXPECT_EQ(looped[0].event.payload.get<Payload::scalar>(), 990.0f);
}

// describe's "active", in every mode: the sensors the framework has on, with the period each is
// served at and its batching latency (the default mode serves each at its 20 ms cycle and keeps
// no latency); a sensor turned off leaves it.
TEST(ActiveSensors, DescribedInEveryModeWithPeriodAndLatency) {
    const auto active_of = [](const SensorsMode& mode) {
        nlohmann::json out = nlohmann::json::object();
        mode.describe_state(out);
        return out.at("active");
    };
    const auto drive = [](ISensors& hal) {
        EXPECT_TRUE(hal.batch(1, 10 * kMs, 100 * kMs).isOk());
        EXPECT_TRUE(hal.activate(1, true).isOk());
        EXPECT_TRUE(hal.batch(3, 40 * kMs, 0).isOk());
        EXPECT_TRUE(hal.activate(3, true).isOk());
        EXPECT_TRUE(hal.activate(2, true).isOk());
        EXPECT_TRUE(hal.activate(2, false).isOk());
    };
    const auto entry = [](int32_t handle, int64_t period, int64_t latency) {
        return nlohmann::json{{"handle", handle}, {"period_ns", period}, {"latency_ns", latency}};
    };
    for (const HalMode mode : {HalMode::kDefault, HalMode::kPlatform}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto hal = ::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(5489), mode, 5489u);
        EXPECT_EQ(active_of(hal->running_mode()), nlohmann::json::array());
        drive(*hal);
        const bool platform = mode == HalMode::kPlatform;
        EXPECT_EQ(active_of(hal->running_mode()),
                  nlohmann::json::array({entry(1, platform ? 10 * kMs : 20 * kMs,
                                               platform ? 100 * kMs : 0),
                                         entry(3, platform ? 40 * kMs : 20 * kMs, 0)}));
    }
    ProfileDevice phone(shipped_profile("phone"));
    drive(*phone.hal);
    EXPECT_EQ(active_of(phone.mode()),
              nlohmann::json::array({entry(1, 10 * kMs, 100 * kMs), entry(3, 40 * kMs, 0)}));
}

}  // namespace
}  // namespace qelvo::testing
