// One cycle's batch: which sensors, in which order, with which payload and timestamps.
#include "engine/event_batch.h"

#include <vector>

#include <gtest/gtest.h>

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorStatus;
using ::aidl::android::hardware::sensors::SensorType;
using Payload = SensorEvent::EventPayload;

// A sample whose every value is distinct, so a value taken from the wrong field shows.
MotionSample DistinctSample() {
    // Every component differs from all others, and the quaternion has mixed signs, so a swapped
    // field or axis cannot match by chance.
    MotionSample s;
    s.accel = {1.5f, 2.5f, 3.5f};
    s.gravity = {4.25f, 5.25f, 6.25f};
    s.linear_accel = {-7.0f, -8.0f, -9.0f};
    s.gyro = {0.125f, 0.25f, 0.375f};
    s.mag = {38.0f, 11.0f, -38.5f};
    s.quat = {0.1f, -0.2f, 0.3f, -0.9f};
    s.light_lux = 321.0f;
    return s;
}

// A clock that ticks by 10 ns per reading.
struct TickingClock {
    int64_t next = 1000;
    int calls = 0;
    // Pre-increments, so readings are 1010, 1020, and so on; each event's timestamp therefore
    // shows its position and how many readings were taken.
    int64_t operator()() {
        ++calls;
        return next += 10;
    }
};

std::vector<int32_t> HandlesOf(const EventBatch& batch) {
    std::vector<int32_t> handles;
    for (const SensorEvent& e : batch.events()) handles.push_back(e.sensorHandle);
    return handles;
}

// The batch order is 1, 4, 5, 2, 3, 6, 7, 8 whatever the set's order. Handles outside 1..8 (99,
// -1, 0, 31, 32) are skipped without events.
TEST(EventBatch, OrderIsFixedBySensorsNotByTheEnabledSet) {
    const struct {
        std::set<int32_t> enabled;
        std::vector<int32_t> expected;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 4, 5, 2, 3, 6, 7, 8}},
        {{8, 2, 6}, {2, 6, 8}},
        {{3, 99, -1, 0, 31, 32}, {3}},
        {{99}, {}},
        {{}, {}},
    };
    // One batch serves every case; before each build a stray event with handle 42 is appended when
    // there is room, so a build that fails to clear the batch shows it.
    EventBatch batch;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.enabled));
        // The batch is reused: a previous cycle's events must not leak into this one.
        if (batch.size() < EventBatch::kCapacity) batch.append().sensorHandle = 42;
        // The pump builds from a snapshot of the set; {99} is not empty, yet yields nothing.
        const EnabledSnapshot snapshot(c.enabled);
        // Emptiness of the snapshot follows the set, not the events it yields.
        EXPECT_EQ(snapshot.empty(), c.enabled.empty());
        TickingClock clock;
        build_event_batch(DistinctSample(), snapshot, clock, batch);
        EXPECT_EQ(HandlesOf(batch), c.expected);
        // The clock is read only for emitted events, never for skipped handles.
        EXPECT_EQ(clock.calls, static_cast<int>(c.expected.size())) << "one reading per event";
    }
}

TEST(EventBatch, AllEightCarryTheirTypePayloadAndOwnTimestamp) {
    const MotionSample s = DistinctSample();
    EventBatch batch;
    TickingClock clock;
    build_event_batch(s, std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}, clock, batch);
    ASSERT_EQ(batch.size(), 8u);

    const struct {
        SensorType type;
        const std::array<float, 3>* values;
    } vec3_rows[] = {{SensorType::ACCELEROMETER, &s.accel},
                     {SensorType::GRAVITY, &s.gravity},
                     {SensorType::LINEAR_ACCELERATION, &s.linear_accel},
                     {SensorType::GYROSCOPE, &s.gyro},
                     {SensorType::MAGNETIC_FIELD, &s.mag}};
    const auto events = batch.events();
    // The first five batch positions hold handles 1, 4, 5, 2 and 3, which carry accelerometer,
    // gravity, linear acceleration, gyroscope and magnetic field in that order, each as vec3 with
    // high accuracy.
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].sensorType, vec3_rows[i].type);
        ASSERT_EQ(events[i].payload.getTag(), Payload::vec3);
        const Payload::Vec3& v = events[i].payload.get<Payload::vec3>();
        EXPECT_EQ(v.x, (*vec3_rows[i].values)[0]);
        EXPECT_EQ(v.y, (*vec3_rows[i].values)[1]);
        EXPECT_EQ(v.z, (*vec3_rows[i].values)[2]);
        EXPECT_EQ(v.status, SensorStatus::ACCURACY_HIGH);
    }

    EXPECT_EQ(events[5].sensorType, SensorType::ROTATION_VECTOR);
    ASSERT_EQ(events[5].payload.getTag(), Payload::data);
    // The rotation vector uses the 16-float data payload: the four quaternion components, -1 at
    // index 4 and zeros after it.
    const auto& rv = events[5].payload.get<Payload::data>().values;
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(rv[k], s.quat[k]) << k;
    EXPECT_EQ(rv[4], -1.0f);
    for (size_t k = 5; k < 16; ++k) EXPECT_EQ(rv[k], 0.0f) << k;

    EXPECT_EQ(events[6].sensorType, SensorType::GAME_ROTATION_VECTOR);
    ASSERT_EQ(events[6].payload.getTag(), Payload::vec4);
    const Payload::Vec4& q = events[6].payload.get<Payload::vec4>();
    // The game rotation vector carries the same quaternion, as a vec4 payload.
    EXPECT_EQ((std::array<float, 4>{q.x, q.y, q.z, q.w}), s.quat);

    EXPECT_EQ(events[7].sensorType, SensorType::LIGHT);
    ASSERT_EQ(events[7].payload.getTag(), Payload::scalar);
    EXPECT_EQ(events[7].payload.get<Payload::scalar>(), s.light_lux);

    // Each event carries the reading taken for it, in batch order.
    for (size_t i = 0; i < events.size(); ++i) {
        // The first reading is 1010, since the clock starts at 1000 and adds 10 before returning.
        EXPECT_EQ(events[i].timestamp, 1010 + 10 * static_cast<int64_t>(i)) << i;
    }
}

TEST(EventBatch, UnknownHandleLeavesTheRecordUntouched) {
    SensorEvent e;
    e.sensorHandle = 77;
    // Handles 9 and 0 are unknown: the call returns false and leaves both the handle and the
    // timestamp as they were.
    EXPECT_FALSE(fill_sensor_event(9, DistinctSample(), 5, e));
    EXPECT_FALSE(fill_sensor_event(0, DistinctSample(), 5, e));
    EXPECT_EQ(e.sensorHandle, 77);
    EXPECT_EQ(e.timestamp, 0);
}

}  // namespace
}  // namespace qelvo::testing
