// Batching in platform mode with its pump running, as the framework's reader sees it: a sensor
// batched with a long latency is held (another streams meanwhile), flush writes what it held
// and then one marker, activate(false) writes the rest before it returns, and describe counts
// what is held. Conditions are waited for; the only margin is a latency of a minute.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hal/hal_mode.h"
#include "hal_test_support.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorType;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kMinute = 60'000 * kMs;

bool is_marker(const Event& e, int32_t h) {
    return e.sensorType == SensorType::META_DATA && e.sensorHandle == h;
}

class PlatformBatching : public ::testing::Test {
  protected:
    void SetUp() override {
        hal = ::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(5489),
                                                        HalMode::kPlatform);
        auto r = EventQueueReader::create(1024);
        ASSERT_TRUE(r);
        reader.emplace(std::move(*r));
        ASSERT_TRUE(initialize(*hal, *reader).isOk());
    }
    nlohmann::json fifo_of(int32_t handle) const {
        nlohmann::json out = nlohmann::json::object();
        hal->running_mode().describe_state(out);
        for (const auto& f : out.at("fifos")) {
            if (f.at("handle") == handle) return f;
        }
        ADD_FAILURE() << "no fifo for " << handle << " in " << out.dump();
        return {};
    }
    // Reads until sensor 3 (streaming at 40 ms) has given `n` more events.
    std::vector<Event> read_while_3_streams(size_t n) {
        return read_until(*reader, [n](const std::vector<Event>& e) {
            return count_of(e, 3, SensorType::MAGNETIC_FIELD) >= n;
        });
    }
    std::shared_ptr<QelvoSensors> hal;
    std::optional<EventQueueReader> reader;
};

void expect_one_grid(const std::vector<int64_t>& stamps, int64_t period) {
    for (size_t k = 1; k < stamps.size(); ++k) {
        ASSERT_EQ(stamps[k] - stamps[k - 1], period) << "at " << k;
    }
}

TEST_F(PlatformBatching, HeldUntilFlushThenMarkerLast) {
    ASSERT_TRUE(hal->batch(1, 10 * kMs, kMinute).isOk());
    ASSERT_TRUE(hal->batch(3, 40 * kMs, 0).isOk());
    ASSERT_TRUE(hal->activate(1, true).isOk());
    ASSERT_TRUE(hal->activate(3, true).isOk());
    auto events = read_while_3_streams(5);
    EXPECT_EQ(count_of(events, 1, SensorType::ACCELEROMETER), 0u) << "held, not streamed";
    EXPECT_GT(fifo_of(1).at("held").get<int>(), 0);

    ASSERT_TRUE(hal->flush(1).isOk());
    events = read_until(*reader, [](const std::vector<Event>& e) {
        return std::any_of(e.begin(), e.end(), [](const Event& x) { return is_marker(x, 1); });
    });
    std::vector<int64_t> stamps;
    size_t markers = 0;
    for (const Event& e : events) {
        if (is_marker(e, 1)) ++markers;
        if (e.sensorHandle == 1 && !is_marker(e, 1)) {
            EXPECT_EQ(markers, 0u) << "an event held before the flush after its marker";
            stamps.push_back(e.timestamp);
        }
    }
    EXPECT_EQ(markers, 1u);
    ASSERT_GE(stamps.size(), 10u);
    expect_one_grid(stamps, 10 * kMs);
    EXPECT_EQ(fifo_of(1).at("dropped"), 0);
}

TEST_F(PlatformBatching, DeactivationWritesWhatIsHeldAndNothingAfter) {
    ASSERT_TRUE(hal->batch(1, 10 * kMs, kMinute).isOk());
    ASSERT_TRUE(hal->batch(3, 40 * kMs, 0).isOk());
    ASSERT_TRUE(hal->activate(1, true).isOk());
    ASSERT_TRUE(hal->activate(3, true).isOk());
    (void)read_while_3_streams(4);
    ASSERT_TRUE(hal->activate(1, false).isOk());
    EXPECT_EQ(fifo_of(1).at("held"), 0);
    // Everything of 1 is in the queue now: whatever comes later is of sensor 3 only.
    auto events = read_while_3_streams(4);
    std::vector<int64_t> stamps;
    for (const Event& e : events) {
        if (e.sensorHandle == 1) stamps.push_back(e.timestamp);
    }
    ASSERT_GE(stamps.size(), 10u);
    expect_one_grid(stamps, 10 * kMs);
    events = read_while_3_streams(3);
    EXPECT_EQ(count_of(events, 1, SensorType::ACCELEROMETER), 0u);
}

}  // namespace
}  // namespace qelvo::testing
