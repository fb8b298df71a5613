// Wake-up events in profile mode, with the framework's wake-lock queue: the events of the
// sensors the profile marks wake-up hold the lock, the counts written into the queue release it,
// an unacknowledged write releases by timeout on the mode's clock, a new framework releases and
// replaces the queue, and a framework whose queue cannot be read still gets its events.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "profile_test_support.h"
#include "tools/client/wake_lock_queue.h"

namespace qelvo::testing {
namespace {

using client::WakeLockQueue;
using ::aidl::android::hardware::sensors::SensorInfo;

constexpr int32_t kAccel = 1;
constexpr int32_t kProximity = 13;
constexpr int32_t kSignificant = 16;

class ProfileWakeLock : public ::testing::Test {
  protected:
    ProfileWakeLock() : device_(shipped_profile("phone"), std::make_unique<TestWorld>(77)) {}

    // A framework with a real wake-lock queue takes over.
    void attach_queue() {
        auto queue = WakeLockQueue::create(64);
        ASSERT_TRUE(queue);
        queue_.emplace(std::move(*queue));
        ASSERT_TRUE(device_.hal->initialize(device_.reader->descriptor(), queue_->descriptor(),
                                            nullptr)
                        .isOk());
    }

    nlohmann::json lock_state() {
        nlohmann::json out = nlohmann::json::object();
        device_.mode().describe_state(out);
        return out.at("wake_lock");
    }

    // Waits (generously) until `holds` is true of the lock's state; the last state seen.
    nlohmann::json wait_until(const std::function<bool(const nlohmann::json&)>& holds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        nlohmann::json state = lock_state();
        while (!holds(state) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state = lock_state();
        }
        return state;
    }

    ProfileDevice device_;
    std::optional<WakeLockQueue> queue_;
};

TEST_F(ProfileWakeLock, OnlyTheProfilesWakeUpSensorsCarryTheFlag) {
    std::vector<SensorInfo> list;
    ASSERT_TRUE(device_.hal->getSensorsList(&list).isOk());
    EXPECT_EQ(client::wake_up_handles(list), (std::vector<int32_t>{kProximity, kSignificant}));
}

TEST_F(ProfileWakeLock, AcknowledgedEventsReleaseTheLock) {
    attach_queue();
    ASSERT_TRUE(device_.hal->batch(kProximity, 0, 0).isOk());
    ASSERT_TRUE(device_.hal->activate(kProximity, true).isOk());
    ASSERT_TRUE(device_.hal->activate(kAccel, true).isOk());
    // The first proximity reading, and accelerometer events that hold nothing.
    const auto first = device_.run_until(20 * kMs, 10 * kMs);
    ASSERT_EQ(of_handle(first, kProximity).size(), 1u);
    ASSERT_GT(of_handle(first, kAccel).size(), 0u);
    nlohmann::json s = lock_state();
    EXPECT_EQ(s["queue"], "attached");
    EXPECT_EQ(s["held"], true);
    EXPECT_EQ(s["outstanding"], 1);
    EXPECT_EQ(s["events_written"], 1);

    ASSERT_TRUE(queue_->acknowledge(1));
    s = wait_until([](const auto& j) { return j["released_by_ack"] == 1; });
    EXPECT_EQ(s["held"], false);
    EXPECT_EQ(s["outstanding"], 0);
    EXPECT_EQ(s["released_by_timeout"], 0);

    // Near from 1 s: one more, held until its count comes, which a bogus count cannot spoil.
    ASSERT_EQ(of_handle(device_.run_until(1010 * kMs, 10 * kMs), kProximity).size(), 1u);
    EXPECT_EQ(lock_state()["held"], true);
    ASSERT_TRUE(queue_->acknowledge(INT32_MAX));
    s = wait_until([](const auto& j) { return j["released_by_ack"] == 2; });
    EXPECT_EQ(s["events_acknowledged"], 2);
    EXPECT_EQ(s["acquired"], 2);
    EXPECT_EQ(s["released_by_timeout"], 0);
}

TEST_F(ProfileWakeLock, UnacknowledgedEventsReleaseAfterOneSecond) {
    attach_queue();
    ASSERT_TRUE(device_.hal->activate(kProximity, true).isOk());
    ASSERT_EQ(device_.run_until(10 * kMs, 10 * kMs).size(), 1u);
    EXPECT_EQ(lock_state()["held"], true);
    // 1 s after the write on the mode's clock, with no count.
    g_test_clock = kPumpStart + 1010 * kMs;
    const nlohmann::json s = wait_until([](const auto& j) { return j["held"] == false; });
    EXPECT_EQ(s["released_by_timeout"], 1);
    EXPECT_EQ(s["released_by_ack"], 0);
    EXPECT_EQ(s["outstanding"], 0);
    EXPECT_GE(s["longest_hold_ms"].get<double>(), 1000.0);
}

TEST_F(ProfileWakeLock, ANewFrameworkReleasesAndReplacesTheQueue) {
    attach_queue();
    ASSERT_TRUE(device_.hal->activate(kProximity, true).isOk());
    ASSERT_EQ(device_.run_until(10 * kMs, 10 * kMs).size(), 1u);
    EXPECT_EQ(lock_state()["held"], true);
    std::optional<WakeLockQueue> old = std::move(queue_);
    attach_queue();
    nlohmann::json s = lock_state();
    EXPECT_EQ(s["held"], false);
    EXPECT_EQ(s["released_by_reset"], 1);
    EXPECT_EQ(s["outstanding"], 0);

    // Counts come through the new queue only (the sensor starts on the grid of its default
    // period).
    ASSERT_TRUE(device_.hal->activate(kProximity, true).isOk());
    ASSERT_EQ(device_.run_until(210 * kMs, 10 * kMs).size(), 1u);
    ASSERT_TRUE(old->acknowledge(1));
    ASSERT_TRUE(queue_->acknowledge(1));
    s = wait_until([](const auto& j) { return j["released_by_ack"] == 1; });
    EXPECT_EQ(s["events_acknowledged"], 1);
}

TEST_F(ProfileWakeLock, WithoutAReadableQueueEventsFlowAndTheLockTimesOut) {
    // The fixture's framework handed an empty wake-lock descriptor.
    EXPECT_EQ(lock_state()["queue"], "none");
    ASSERT_TRUE(device_.hal->activate(kProximity, true).isOk());
    ASSERT_EQ(of_handle(device_.run_until(10 * kMs, 10 * kMs), kProximity).size(), 1u);
    EXPECT_EQ(lock_state()["held"], true);
    g_test_clock = kPumpStart + 1010 * kMs;
    const nlohmann::json s = wait_until([](const auto& j) { return j["held"] == false; });
    EXPECT_EQ(s["released_by_timeout"], 1);
}

}  // namespace
}  // namespace qelvo::testing
