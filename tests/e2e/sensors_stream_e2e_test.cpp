// The service in its own process, driven through the real binder transport by this process in
// the framework's role: the list, the stream, flush markers and queue replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "e2e_support.h"
#include "hal/internal/sensor_catalogue.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorStatus;
using ::aidl::android::hardware::sensors::SensorType;
using Payload = Event::EventPayload;

using SensorsStreamTest = ServiceTest;

TEST_F(SensorsStreamTest, ListThroughTheTransportIsTheCatalogue) {
    // The list starts with two elements, so equality with the catalogue shows that getSensorsList
    // replaces the vector's contents instead of appending to them.
    std::vector<SensorInfo> list(2);
    ASSERT_TRUE(hal_->getSensorsList(&list).isOk());
    EXPECT_EQ(list, sensor_catalogue());
}

// Copies the three axes of a vec3 payload into an array so they can be compared index by index.
std::array<float, 3> vec3_of(const Event& e) {
    const auto& v = e.payload.get<Payload::vec3>();
    return {v.x, v.y, v.z};
}

// All eight, enabled before initialize: every batch in the fixed order with its types, tags
// and status, each event's own timestamp, values consistent within the batch, a fixed 20 ms
// sleep between batches.
TEST_F(SensorsStreamTest, AllEightStreamInBatches) {
    // The sensors are activated in reverse handle order before initialize. The batches below still
    // follow one fixed order, so activation order has no effect on it.
    for (int32_t h = 8; h >= 1; --h) ASSERT_TRUE(hal_->activate(h, true).isOk());
    auto reader = initialize();
    ASSERT_TRUE(reader);
    constexpr size_t kBatches = 50;
    auto events = read_at_least(*reader, 8 * kBatches, 30s);
    ASSERT_GE(events.size(), 8 * kBatches);
    // Every batch holds all eight events, so any complete read of the stream has a length
    // divisible by 8.
    ASSERT_EQ(events.size() % 8, 0u) << "batches are committed whole";

    // The fixed order within a batch is not handle order: 1, 4, 5, 2, 3, 6, 7, 8. Each position
    // has its own type and payload tag.
    const int32_t handles[] = {1, 4, 5, 2, 3, 6, 7, 8};
    const SensorType types[] = {SensorType::ACCELEROMETER,        SensorType::GRAVITY,
                                SensorType::LINEAR_ACCELERATION,  SensorType::GYROSCOPE,
                                SensorType::MAGNETIC_FIELD,       SensorType::ROTATION_VECTOR,
                                SensorType::GAME_ROTATION_VECTOR, SensorType::LIGHT};
    const Payload::Tag tags[] = {Payload::vec3, Payload::vec3, Payload::vec3, Payload::vec3,
                                 Payload::vec3, Payload::data, Payload::vec4, Payload::scalar};
    std::vector<int64_t> spacing;
    for (size_t b = 0; b < events.size() / 8; ++b) {
        SCOPED_TRACE("batch " + std::to_string(b));
        const Event* batch = &events[8 * b];
        for (size_t i = 0; i < 8; ++i) {
            ASSERT_EQ(batch[i].sensorHandle, handles[i]) << i;
            ASSERT_EQ(batch[i].sensorType, types[i]) << i;
            ASSERT_EQ(batch[i].payload.getTag(), tags[i]) << i;
            if (tags[i] == Payload::vec3) {
                EXPECT_EQ(batch[i].payload.get<Payload::vec3>().status,
                          SensorStatus::ACCURACY_HIGH);
            }
            if (i > 0) {
                EXPECT_GE(batch[i].timestamp, batch[i - 1].timestamp) << i;
            }
        }
        const auto accel = vec3_of(batch[0]), gravity = vec3_of(batch[1]),
                   linear = vec3_of(batch[2]);
        // The comparison is exact float equality with no tolerance, so each acceleration axis must
        // equal the float sum of gravity and linear acceleration.
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(accel[k], gravity[k] + linear[k]) << k;

        // The 16-value rotation vector starts with the same four components as the game rotation
        // quaternion. Its fifth value is −1 and the remaining eleven are zero. The norm is
        // computed in double and must be within 1e-5 of 1.
        const auto& rv = batch[5].payload.get<Payload::data>().values;
        const auto& q = batch[6].payload.get<Payload::vec4>();
        EXPECT_EQ((std::array<float, 4>{rv[0], rv[1], rv[2], rv[3]}),
                  (std::array<float, 4>{q.x, q.y, q.z, q.w}));
        EXPECT_EQ(rv[4], -1.0f);
        for (size_t k = 5; k < 16; ++k) EXPECT_EQ(rv[k], 0.0f) << k;
        const double norm = std::sqrt(double{q.x} * q.x + double{q.y} * q.y + double{q.z} * q.z +
                                      double{q.w} * q.w);
        EXPECT_NEAR(norm, 1.0, 1e-5);

        const float lux = batch[7].payload.get<Payload::scalar>();
        EXPECT_GE(lux, 296.0f);
        EXPECT_LE(lux, 344.0f);

        // Batch spacing is measured between the first events of consecutive batches. With at least
        // 50 batches, at least 49 spacings are collected.
        if (b > 0) spacing.push_back(batch[0].timestamp - events[8 * (b - 1)].timestamp);
    }
    // Never faster than the fixed sleep allows; typically just over 20 ms (about 50 a second).
    std::sort(spacing.begin(), spacing.end());
    // The smallest spacing may not undercut the 20 ms sleep, and the median, taken at index size/2
    // after sorting, must stay below 30 ms.
    EXPECT_GE(spacing.front(), 20'000'000);
    EXPECT_LT(spacing[spacing.size() / 2], 30'000'000);
}

TEST_F(SensorsStreamTest, EnabledSubsetKeepsTheSensorOrder) {
    for (int32_t h : {8, 2, 6}) ASSERT_TRUE(hal_->activate(h, true).isOk());
    auto reader = initialize();
    ASSERT_TRUE(reader);
    const auto events = read_at_least(*reader, 15);
    ASSERT_GE(events.size(), 15u);
    // The three enabled sensors, 2, 6 and 8, appear in every batch in the fixed order, so 15
    // events make five batches of three.
    ASSERT_EQ(events.size() % 3, 0u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].sensorHandle, (std::array<int32_t, 3>{2, 6, 8})[i % 3]) << i;
    }
}

TEST_F(SensorsStreamTest, UnknownHandleStreamsNothing) {
    // Activating an unlisted handle still returns ok, but nothing reaches the queue, and the write
    // counter stays 0.
    ASSERT_TRUE(hal_->activate(99, true).isOk());
    auto reader = initialize();
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->wait_for_events(300ms));
    EXPECT_EQ(reader->write_counter()->load(), 0u);
}

// qelvo-sensorctl flush, from its own process: nothing before initialize, then exactly one
// marker carrying its handle.
TEST_F(SensorsStreamTest, FlushFromAnotherProcessLandsAsOneMarker) {
    // This flush comes before any queue exists. It exits with 0 but leaves no marker behind, which
    // the single event read further down confirms.
    auto early = sensorctl({"flush", "3"});
    ASSERT_EQ(early->wait_exit(20s), 0) << early->err();

    auto reader = initialize();
    ASSERT_TRUE(reader);
    auto flush = sensorctl({"flush", "7"});
    ASSERT_EQ(flush->wait_exit(20s), 0) << flush->err();
    EXPECT_EQ(flush->out(), "flush 7: ok\n");

    const auto events = read_at_least(*reader, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sensorHandle, 7);
    EXPECT_EQ(events[0].sensorType, SensorType::META_DATA);
    ASSERT_EQ(events[0].payload.getTag(), Payload::meta);
    EXPECT_EQ(events[0].payload.get<Payload::meta>().what,
              Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE);
    EXPECT_FALSE(reader->wait_for_events(200ms)) << "one marker only";
    // The write counter equals the size of one Event, so it counts bytes written rather than
    // events.
    EXPECT_EQ(reader->write_counter()->load(), sizeof(Event));
}

TEST_F(SensorsStreamTest, SecondInitializeSwitchesQueues) {
    ASSERT_TRUE(hal_->activate(1, true).isOk());
    auto first = initialize();
    ASSERT_TRUE(first);
    ASSERT_FALSE(read_at_least(*first, 2).empty());

    auto second = EventQueueReader::create(512);
    ASSERT_TRUE(second);
    // Both counters are preset to a stale position. After initialize returns, the read counter
    // must be back at 0.
    second->read_counter()->store(960);  // what an earlier user could have left
    second->write_counter()->store(960);
    ASSERT_TRUE(
        hal_->initialize(second->descriptor(), ISensors::WakeLockQueueDescriptor{}, callback_)
            .isOk());
    EXPECT_EQ(second->read_counter()->load(), 0u);
    // This snapshot is taken right after the second initialize returns. The final check therefore
    // requires the switch to be complete by then, with no later write going to the old queue.
    const uint64_t first_final = first->write_counter()->load();

    const auto events = read_at_least(*second, 3);
    ASSERT_GE(events.size(), 3u);
    for (const Event& e : events) EXPECT_EQ(e.sensorHandle, 1);
    EXPECT_EQ(first->write_counter()->load(), first_final) << "the old queue gets nothing more";
}

}  // namespace
}  // namespace qelvo::testing
