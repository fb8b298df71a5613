// The conformance report's wake-up verdicts: the flag listed exactly on the sensors the profile
// marks (significant motion always), and an unacknowledged lock held for the 1 s and released
// within the margin. One fault per bad case.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tools/client/wake_lock_queue.h"
#include "tools/sensorctl/conformance_wake_up.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::sensorctl;
using namespace ::qelvo::sensorctl::conformance;

// Builds a sensor with only handle, type and flags set; the flags are exactly the wake-up bit or
// zero, so no other flag bit can sway a verdict.
SensorInfo Sensor(int32_t handle, SensorType type, bool wake_up) {
    SensorInfo s;
    s.sensorHandle = handle;
    s.type = type;
    s.flags = wake_up ? SensorInfo::SENSOR_FLAG_BITS_WAKE_UP : 0;
    return s;
}

// Each case pairs a listed sensor set with the handles the profile marks; judge_wake_up_flags
// passes only when the flagged handles match the marked ones, and the order of the marks does not
// matter ("as marked" lists 16 before 13).
TEST(WakeUpChecks, FlagsAreTheProfilesMarks) {
    struct Case {
        const char* name;
        std::vector<SensorInfo> sensors;
        std::vector<int32_t> marked;
        bool ok;
    };
    // The last case has no marks at all and still fails, because significant motion must carry the
    // flag whatever the profile marks.
    const Case cases[] = {
        {"as marked",
         {Sensor(1, SensorType::ACCELEROMETER, false), Sensor(13, SensorType::PROXIMITY, true),
          Sensor(16, SensorType::SIGNIFICANT_MOTION, true)},
         {16, 13},
         true},
        {"one marked sensor listed without it",
         {Sensor(13, SensorType::PROXIMITY, false),
          Sensor(16, SensorType::SIGNIFICANT_MOTION, true)},
         {13, 16},
         false},
        {"one listed with it that is not marked",
         {Sensor(1, SensorType::ACCELEROMETER, true),
          Sensor(16, SensorType::SIGNIFICANT_MOTION, true)},
         {16},
         false},
        {"significant motion not wake-up, as a broken profile marks it",
         {Sensor(16, SensorType::SIGNIFICANT_MOTION, false)},
         {},
         false},
    };
    for (const Case& c : cases) {
        // Names the failing case in the gtest output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge_wake_up_flags(c.sensors, c.marked).ok, c.ok);
    }
}

// With a 500 ms margin the accepted hold starts at 1000 ms and ends before 1500 ms: 1000.1 and
// 1499.0 pass, while 999.9 (too short), 1600.0 (too long) and a hold never measured (nullopt)
// fail.
TEST(WakeUpChecks, UnacknowledgedLockHoldsItsSecondAndNoLonger) {
    struct Case {
        std::optional<double> hold_ms;
        bool ok;
    };
    const Case cases[] = {
        {1000.1, true}, {1499.0, true}, {999.9, false}, {1600.0, false}, {std::nullopt, false},
    };
    for (const Case& c : cases) {
        // A missing hold shows in the trace as -1.
        SCOPED_TRACE(c.hold_ms.value_or(-1));
        EXPECT_EQ(judge_timeout_hold(c.hold_ms, 500).ok, c.ok);
    }
}

// What the framework acknowledges: the wake-up sensors' data, never a flush-complete marker.
TEST(WakeUpChecks, AcknowledgedCountIsWakeUpSensorData) {
    using Payload = Event::EventPayload;
    // Only META_DATA events get a payload, a flush-complete marker; data events keep the default
    // payload.
    const auto event = [](int32_t handle, SensorType type) {
        Event e;
        e.sensorHandle = handle;
        e.sensorType = type;
        if (type == SensorType::META_DATA) {
            e.payload.set<Payload::meta>(Payload::MetaData{
                Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE});
        }
        return e;
    };
    const std::vector<Event> events = {
        event(13, SensorType::PROXIMITY), event(1, SensorType::ACCELEROMETER),
        event(13, SensorType::META_DATA), event(16, SensorType::SIGNIFICANT_MOTION),
        event(13, SensorType::PROXIMITY)};
    const std::vector<int32_t> wake_up = {13, 16};
    // Three events count: two proximity events on 13 and one significant motion event on 16. The
    // accelerometer event on 1 is not a wake-up sensor, and the meta event is excluded even though
    // its handle 13 is a wake-up handle.
    EXPECT_EQ(client::wake_up_count(events, wake_up), 3);
    // With no wake-up handles nothing is acknowledged.
    EXPECT_EQ(client::wake_up_count(events, {}), 0);
    // Only sensors whose flags carry the wake-up bit contribute their handles.
    EXPECT_EQ(client::wake_up_handles({Sensor(1, SensorType::ACCELEROMETER, false),
                                       Sensor(13, SensorType::PROXIMITY, true)}),
              std::vector<int32_t>{13});
}

}  // namespace
}  // namespace qelvo::testing
