// Batching in profile mode, stepped on the test's clock: a batched sensor's events arrive in
// bursts no later than its latency, stamped with their sample times; flush writes the held
// events before its marker; latency and period changes and activate(false) lose nothing and
// write nothing of a disabled sensor afterwards; a non-wake-up FIFO that overflows drops its
// oldest and counts them, a wake-up one loses nothing while the queue is full.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "hal/qelvo_control.h"
#include "profile_test_support.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorType;

constexpr int32_t kAccel = 1;
constexpr int32_t kGyro = 2;
constexpr int32_t kGravity = 4;

// The phone profile, its accelerometer given `fifo` slots, made wake-up when asked.
std::shared_ptr<const profile::DeviceProfile> phone_with(int32_t fifo, bool wake_up) {
    auto base = shipped_profile("phone");
    if (base == nullptr) return nullptr;
    auto p = std::make_shared<profile::DeviceProfile>(*base);
    for (auto& s : p->sensors) {
        if (s.handle != kAccel) continue;
        s.fifo_max = fifo;
        s.fifo_reserved = std::min(s.fifo_reserved, fifo);
        s.wake_up = wake_up;
    }
    return p;
}

// The device's "fifos" entry for `handle` as described by the control interface.
nlohmann::json fifo_of(ProfileDevice& device, int32_t handle) {
    const auto control = ::ndk::SharedRefBase::make<QelvoControl>(device.hal);
    std::string text;
    EXPECT_TRUE(control->describe(&text).isOk());
    const auto described = nlohmann::json::parse(text);
    for (const auto& f : described.at("fifos")) {
        if (f.at("handle") == handle) return f;
    }
    ADD_FAILURE() << "no fifo described for " << handle << " in " << text;
    return {};
}

// Data events of `handle` (markers left out).
std::vector<Written> data_of(const std::vector<Written>& events, int32_t handle) {
    std::vector<Written> out;
    for (const Written& w : of_handle(events, handle)) {
        if (w.event.sensorType != SensorType::META_DATA) out.push_back(w);
    }
    return out;
}

// Every stamp one `period` after the one before: nothing lost, nothing twice.
void expect_contiguous(const std::vector<Written>& events, int64_t period) {
    for (size_t k = 1; k < events.size(); ++k) {
        ASSERT_EQ(events[k].event.timestamp - events[k - 1].event.timestamp, period)
            << "at event " << k;
    }
}

// Flushes `handle` and steps the pump 1 ms at a time, reading, until its marker arrives (or a
// generous bound of steps): what was read, the marker last.
std::vector<Written> flush_all(ProfileDevice& device, int32_t handle) {
    EXPECT_TRUE(device.hal->flush(handle).isOk());
    std::vector<Written> got = device.drain();
    const auto marked = [&] {
        return !got.empty() && got.back().event.sensorType == SensorType::META_DATA;
    };
    for (int k = 0; k < 1000 && !marked(); ++k) {
        const auto more = device.run_until(g_test_clock.load() - kPumpStart + kMs, kMs);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(marked()) << "no flush marker";
    return got;
}

void step_without_reading(ProfileDevice& device, int64_t to_ns, int64_t step_ns) {
    std::array<Event, ProfileMode::kBatchCapacity> buffer{};
    while (g_test_clock.load() < kPumpStart + to_ns) {
        g_test_clock = std::min(g_test_clock.load() + step_ns, kPumpStart + to_ns);
        device.mode().run_due(buffer, g_test_clock.load());
    }
}

TEST(ProfileBatching, HeldEventsArriveWithinTheLatencyStampedWhenSampled) {
    ProfileDevice device(shipped_profile("phone"));
    ASSERT_TRUE(device.hal->batch(kAccel, 10 * kMs, 250 * kMs).isOk());
    ASSERT_TRUE(device.hal->batch(kGyro, 10 * kMs, 0).isOk());
    ASSERT_TRUE(device.hal->activate(kAccel, true).isOk());
    ASSERT_TRUE(device.hal->activate(kGyro, true).isOk());
    auto written = device.run_until(2 * kSec, 5 * kMs);
    const size_t before_flush = data_of(written, kAccel).size();
    ASSERT_TRUE(device.hal->flush(kAccel).isOk());
    const auto flushed = device.drain();
    written.insert(written.end(), flushed.begin(), flushed.end());

    const auto accel = data_of(written, kAccel);
    ASSERT_EQ(accel.size(), 201u);  // 0 ms to 2000 ms
    EXPECT_LT(before_flush, 201u) << "the last latency's worth still held";
    expect_contiguous(accel, 10 * kMs);
    int64_t most_held = 0;
    for (const Written& w : accel) {
        EXPECT_LE(w.at - w.event.timestamp, 250 * kMs) << "held past its latency";
        most_held = std::max(most_held, w.at - w.event.timestamp);
    }
    EXPECT_GE(most_held, 200 * kMs) << "the accelerometer should have been held, not streamed";
    for (const Written& w : data_of(written, kGyro)) {
        EXPECT_LE(w.at - w.event.timestamp, 5 * kMs) << "a sensor without latency streams";
    }
    EXPECT_EQ(fifo_of(device, kAccel).at("latency_ns"), 250 * kMs);
}

TEST(ProfileBatching, FlushWritesTheHeldEventsThenItsMarker) {
    ProfileDevice device(shipped_profile("phone"));
    ASSERT_TRUE(device.hal->batch(kAccel, 10 * kMs, 5 * kSec).isOk());
    ASSERT_TRUE(device.hal->activate(kAccel, true).isOk());
    // All held: only the activation's additional-info frame is written (it is not batched).
    const auto written = device.run_until(500 * kMs, 10 * kMs);
    EXPECT_EQ(written.size(), frames_of(written, kAccel).size()) << "all held";
    EXPECT_EQ(fifo_of(device, kAccel).at("held"), 51);  // 0 ms to 500 ms

    ASSERT_TRUE(device.hal->flush(kAccel).isOk());
    const auto flushed = device.drain();
    ASSERT_EQ(flushed.size(), 52u);
    EXPECT_EQ(flushed.back().event.sensorType, SensorType::META_DATA);
    EXPECT_EQ(data_of(flushed, kAccel).size(), 51u) << "the marker comes after every held event";
    EXPECT_EQ(fifo_of(device, kAccel).at("held"), 0);
}

TEST(ProfileBatching, MarkerWaitsBehindEventsTheQueueHadNoRoomFor) {
    ProfileDevice device(shipped_profile("phone"));
    auto small = EventQueueReader::create(16);
    ASSERT_TRUE(small);
    device.reader = std::move(*small);
    ASSERT_TRUE(initialize(*device.hal, *device.reader).isOk());
    ASSERT_TRUE(device.hal->batch(kAccel, 10 * kMs, 5 * kSec).isOk());
    ASSERT_TRUE(device.hal->activate(kAccel, true).isOk());
    step_without_reading(device, 400 * kMs, 10 * kMs);  // 40 held
    // The queue takes 16: the pump writes the rest, then the marker, as the reader makes room.
    const auto got = flush_all(device, kAccel);
    ASSERT_FALSE(got.empty());
    const auto accel = data_of(got, kAccel);
    EXPECT_GE(accel.size(), 40u);
    expect_contiguous(accel, 10 * kMs);
    for (size_t k = 0; k + 1 < got.size(); ++k) {
        EXPECT_NE(got[k].event.sensorType, SensorType::META_DATA) << "one marker, last";
    }
}

TEST(ProfileBatching, ChangesAndDeactivationLoseNothing) {
    ProfileDevice device(shipped_profile("phone"));
    ASSERT_TRUE(device.hal->batch(kAccel, 10 * kMs, 800 * kMs).isOk());
    ASSERT_TRUE(device.hal->activate(kAccel, true).isOk());
    auto got = device.run_until(500 * kMs, 10 * kMs);
    // Period and latency changed while events are held: all still come, in order.
    ASSERT_TRUE(device.hal->batch(kAccel, 20 * kMs, 300 * kMs).isOk());
    auto more = device.run_until(1000 * kMs, 10 * kMs);
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_TRUE(device.hal->batch(kAccel, 20 * kMs, 0).isOk());
    more = device.run_until(1500 * kMs, 10 * kMs);
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_TRUE(device.hal->batch(kAccel, 20 * kMs, 2 * kSec).isOk());
    more = device.run_until(1800 * kMs, 10 * kMs);
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_TRUE(device.hal->activate(kAccel, false).isOk());
    more = device.drain();  // what activate(false) delivered before it returned
    got.insert(got.end(), more.begin(), more.end());
    EXPECT_TRUE(data_of(device.run_until(2500 * kMs, 10 * kMs), kAccel).empty())
        << "nothing of a disabled sensor after activate(false)";

    const auto accel = data_of(got, kAccel);
    ASSERT_FALSE(accel.empty());
    EXPECT_EQ(accel.front().event.timestamp, kPumpStart);
    EXPECT_EQ(accel.back().event.timestamp, kPumpStart + 1800 * kMs);
    for (size_t k = 1; k < accel.size(); ++k) {
        const int64_t gap = accel[k].event.timestamp - accel[k - 1].event.timestamp;
        EXPECT_TRUE(gap == 10 * kMs || gap == 20 * kMs) << "a gap of " << gap << " at " << k;
    }
    EXPECT_EQ(fifo_of(device, kAccel).at("dropped"), 0);
}

TEST(ProfileBatching, OverflowDropsOldestWithoutWakeUpAndNothingWithIt) {
    struct Case {
        const char* what;
        int32_t handle;
        std::shared_ptr<const profile::DeviceProfile> profile;
        bool drops;
    };
    const Case cases[] = {
        {"non-wake-up gravity, 300 slots", kGravity, shipped_profile("phone"), true},
        {"wake-up accelerometer, 32 slots", kAccel, phone_with(32, true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.profile, nullptr);
        ProfileDevice device(c.profile);
        auto small = EventQueueReader::create(16);
        ASSERT_TRUE(small);
        device.reader = std::move(*small);
        ASSERT_TRUE(initialize(*device.hal, *device.reader).isOk());
        ASSERT_TRUE(device.hal->batch(c.handle, 10 * kMs, 10 * kSec).isOk());
        ASSERT_TRUE(device.hal->activate(c.handle, true).isOk());
        // The reader stops for 900 ms: the queue fills, then the FIFO (gravity: 16 + 300 slots
        // for 90 samples would not, so it runs 4 s).
        const int64_t stop_to = c.drops ? 4 * kSec : 900 * kMs;
        step_without_reading(device, stop_to, 10 * kMs);
        auto got = device.run_until(stop_to + 500 * kMs, 10 * kMs);
        const auto rest = flush_all(device, c.handle);
        got.insert(got.end(), rest.begin(), rest.end());
        const auto data = data_of(got, c.handle);
        const uint64_t dropped = fifo_of(device, c.handle).at("dropped");
        const auto taken = static_cast<size_t>((g_test_clock.load() - kPumpStart) / (10 * kMs)) + 1;
        if (c.drops) {
            EXPECT_GT(dropped, 0u);
            EXPECT_EQ(data.size() + dropped, taken) << "every sample delivered or counted";
        } else {
            EXPECT_EQ(dropped, 0u);
            EXPECT_EQ(data.size(), taken);
            expect_contiguous(data, 10 * kMs);
        }
    }
}

}  // namespace
}  // namespace qelvo::testing
