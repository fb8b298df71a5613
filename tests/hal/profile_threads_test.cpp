// The profile mode with its pump thread on the real clock, while other threads change rates,
// toggle sensors, flush and install sources of other seeds: every event belongs to the profile
// and each sensor's stamps never go back. Run under ThreadSanitizer, it checks the locking of
// what the operations share with the pump (the schedule, the samplers, the motion's steps).
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "direct_test_support.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"
#include "hal/qelvo_control.h"
#include "profile_test_support.h"
#include "tests/support/null_callback.h"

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
    const auto callback = ::ndk::SharedRefBase::make<NullCallback>();
    ASSERT_TRUE(
        hal->initialize(reader->descriptor(), QelvoSensors::Descriptor<int32_t>{}, callback)
            .isOk());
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
    // The dock's accelerometer plugged and unplugged (each change announced to the callback)
    // while it is activated, batched and flushed.
    int plugs = 0;  // the accessory thread's, read after it is joined
    std::thread accessory([&] {
        for (int round = 0; round < 200 && !done; ++round, ++plugs) {
            (void)hal->running_mode().set_dynamic_connected("20", round % 2 == 0);
            (void)hal->batch(20, 5'000'000, 0);
            (void)hal->activate(20, true);
            (void)hal->flush(20);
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
    accessory.join();
    sources.join();
    // Every change announced once, in the order made.
    const auto notices = callback->take();
    ASSERT_EQ(notices.size(), static_cast<size_t>(plugs));
    for (size_t k = 0; k < notices.size(); ++k) {
        EXPECT_EQ(notices[k].connected, k % 2 == 0) << k;
        EXPECT_EQ(notices[k].handle, 20);
    }

    EXPECT_GE(events.size(), 1000u);
    std::map<int32_t, int64_t> last;
    for (const Event& e : events) {
        if (e.sensorType == ::aidl::android::hardware::sensors::SensorType::META_DATA) continue;
        ASSERT_NE(phone->find(e.sensorHandle), nullptr) << e.sensorHandle;
        // Its own type, or an additional-info frame of a sensor that is marked for them.
        const profile::ProfileSensor& s = *phone->find(e.sensorHandle);
        if (e.sensorType == ::aidl::android::hardware::sensors::SensorType::ADDITIONAL_INFO) {
            EXPECT_TRUE(s.additional_info) << e.sensorHandle;
        } else {
            EXPECT_EQ(s.type, e.sensorType);
        }
        EXPECT_GE(e.timestamp, last[e.sensorHandle]) << "sensor " << e.sensorHandle;
        last[e.sensorHandle] = e.timestamp;
    }
}

// Scenarios with faults and without taking turns while the pump applies them and another thread
// asks describe for the active ones: the fault list is read only under control_mutex and lives
// as long as its source; a jumped sensor's stamps never go back, also across the turns.
TEST(ProfileThreads, FaultedScenariosComeAndGoWhileThePumpAppliesThem) {
    DeviceStart start;
    start.seed = 5489;
    start.params = draw_device_params(5489);
    start.profile = shipped_profile("phone");
    ASSERT_NE(start.profile, nullptr);
    auto hal = ::ndk::SharedRefBase::make<QelvoSensors>(std::move(start));
    const auto control = ::ndk::SharedRefBase::make<QelvoControl>(hal);
    auto reader = EventQueueReader::create(1 << 14);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(initialize(*hal, *reader).isOk());
    for (const int32_t h : {1, 2, 10, 13}) {
        ASSERT_TRUE(hal->batch(h, 2'500'000, 0).isOk());
        ASSERT_TRUE(hal->activate(h, true).isOk());
    }
    const char* faulted = R"({"timeline": [{"type": "walk"}], "faults": [
        {"sensor": 1, "kind": "stuck", "from_s": 0},
        {"sensor": 2, "kind": "dropout", "from_s": 0, "duration_s": 1e6},
        {"sensor": 10, "kind": "timestamp_jump", "from_s": 0, "jump_ms": 50},
        {"sensor": 13, "kind": "binary_proximity", "from_s": 0, "flicker_hz": 100}]})";
    const char* clean = R"({"timeline": [{"type": "walk"}]})";

    std::atomic<bool> done{false};
    std::atomic<int> described{0};
    std::thread scenarios([&] {
        for (int round = 0; round < 40 && !done; ++round) {
            EXPECT_TRUE(control->loadScenario(round % 2 == 0 ? faulted : clean, {}, {}).isOk());
        }
    });
    std::thread describing([&] {
        while (!done) {
            std::string text;
            if (!control->describe(&text).isOk()) continue;
            EXPECT_TRUE(nlohmann::json::parse(text).at("faults").is_array());
            ++described;
        }
    });
    const auto events = read_at_least(*reader, 3000, std::chrono::seconds(60));
    scenarios.join();
    done = true;
    describing.join();

    EXPECT_GE(events.size(), 3000u);
    EXPECT_GT(described.load(), 0);
    std::map<int32_t, int64_t> last;
    for (const Event& e : events) {
        if (e.sensorType == ::aidl::android::hardware::sensors::SensorType::META_DATA) continue;
        EXPECT_GE(e.timestamp, last[e.sensorHandle]) << "sensor " << e.sensorHandle;
        last[e.sensorHandle] = e.timestamp;
    }
}

// Direct channels registered, started, stopped and unregistered by two threads while the pump
// writes into them: every record a reader finds complete is whole (size, a token handed out,
// the sensor's type, stamps not going back per token), and no write lands in memory that was
// given back (the unmap and the pump's writes are ordered by control_mutex).
TEST(ProfileThreads, DirectChannelsComeAndGoWhileThePumpWrites) {
    using RateLevel = ::aidl::android::hardware::sensors::ISensors::RateLevel;
    const auto phone = shipped_profile("phone");
    ASSERT_NE(phone, nullptr);
    DeviceStart start;
    start.seed = 5489;
    start.params = draw_device_params(5489);
    start.profile = phone;
    auto hal = ::ndk::SharedRefBase::make<QelvoSensors>(std::move(start));
    auto reader = EventQueueReader::create(1 << 14);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(initialize(*hal, *reader).isOk());
    ASSERT_TRUE(hal->activate(3, true).isOk());  // events beside the records

    // The channel that stays: read at the end.
    DirectMemory kept(4096 * kDirectRecordSize);
    int32_t channel = 0;
    int32_t token = 0;
    ASSERT_TRUE(hal->registerDirectChannel(kept.info(), &channel).isOk());
    ASSERT_TRUE(hal->configDirectReport(1, channel, RateLevel::FAST, &token).isOk());

    std::atomic<bool> done{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 2; ++t) {
        churn.emplace_back([&, t] {
            for (int round = 0; round < 200 && !done; ++round) {
                DirectMemory memory(size_t(1 + round % 7) * kDirectRecordSize);
                int32_t c = 0, k = 0;
                if (!hal->registerDirectChannel(memory.info(), &c).isOk()) continue;
                (void)hal->configDirectReport(1 + (round + t) % 2, c, RateLevel::FAST, &k);
                (void)hal->configDirectReport(2, c, RateLevel(1 + round % 2), &k);
                if (round % 3 == 0) (void)hal->configDirectReport(-1, c, RateLevel::STOP, &k);
                (void)hal->unregisterDirectChannel(c);
            }
        });
    }
    // The kept channel's writes go on meanwhile: wait for a second of them, generously.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kept.written() < 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
    for (std::thread& t : churn) t.join();
    ASSERT_TRUE(hal->unregisterDirectChannel(channel).isOk());

    const uint32_t n = kept.written();
    ASSERT_GE(n, 200u);
    int64_t last = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const DirectRecord r = kept.record(k);
        ASSERT_EQ(r.atomic_counter, k + 1);
        EXPECT_EQ(r.size, 104);
        EXPECT_EQ(r.report_token, token);
        EXPECT_EQ(r.sensor_type, static_cast<int32_t>(phone->find(1)->type));
        EXPECT_GT(r.timestamp, last);
        last = r.timestamp;
    }
}

}  // namespace
}  // namespace qelvo::testing
