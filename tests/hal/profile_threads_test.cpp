// The profile mode with its pump thread on the real clock, while other threads change rates,
// toggle sensors, flush and install sources of other seeds: every event belongs to the profile
// and each sensor's stamps never go back. Run under ThreadSanitizer, it checks the locking of
// what the operations share with the pump (the schedule, the samplers, the motion's steps).
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "profile_test_support.h"

namespace qelvo::testing {
namespace {

TEST(ProfileThreads, OperationsRaceThePumpSafely) {
    const auto phone = shipped_profile("phone");
    ASSERT_NE(phone, nullptr);
    DeviceStart start;
    start.seed = 5489;
    start.params = draw_device_params(5489);
    start.source = std::make_unique<TestWorld>(77);
    start.info = SourceInfo{"test", 77, nullptr};
    start.profile = phone;
    auto hal = ::ndk::SharedRefBase::make<QelvoSensors>(std::move(start));
    auto reader = EventQueueReader::create(1 << 14);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(initialize(*hal, *reader).isOk());
    // The gyroscope streams at 400 Hz throughout; the others come and go.
    ASSERT_TRUE(hal->batch(2, 2'500'000, 0).isOk());
    for (const int32_t h : {1, 2, 9, 14, 15, 16}) ASSERT_TRUE(hal->activate(h, true).isOk());

    std::atomic<bool> done{false};
    std::thread operations([&] {
        const int32_t handles[] = {1, 3, 9, 10, 12, 13, 14, 15, 16};
        for (int round = 0; round < 300 && !done; ++round) {
            const int32_t h = handles[round % 9];
            (void)hal->batch(h, (round % 5) * 2'500'000, 0);
            (void)hal->activate(h, round % 3 != 0);
            (void)hal->flush(h);
        }
    });
    std::thread sources([&] {
        for (uint32_t seed = 100; seed < 108 && !done; ++seed) {
            hal->install_source(std::make_unique<TestWorld>(seed),
                                SourceInfo{"test", seed, nullptr});
        }
    });
    const auto events = read_at_least(*reader, 1000, std::chrono::seconds(60));
    done = true;
    operations.join();
    sources.join();

    EXPECT_GE(events.size(), 1000u);
    std::map<int32_t, int64_t> last;
    for (const Event& e : events) {
        if (e.sensorType == ::aidl::android::hardware::sensors::SensorType::META_DATA) continue;
        ASSERT_NE(phone->find(e.sensorHandle), nullptr) << e.sensorHandle;
        EXPECT_EQ(phone->find(e.sensorHandle)->type, e.sensorType);
        EXPECT_GE(e.timestamp, last[e.sensorHandle]) << "sensor " << e.sensorHandle;
        last[e.sensorHandle] = e.timestamp;
    }
}

}  // namespace
}  // namespace qelvo::testing
