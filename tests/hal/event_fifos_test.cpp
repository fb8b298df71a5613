// The per-sensor FIFOs on their own: order kept across the ring's wrap, the delivery deadline
// (latency after the oldest, at once when nearly full, a marker waiting or latency gone),
// overflow by kind (non-wake-up drops its oldest and counts, wake-up refuses), and rings that
// share one buffer without touching each other.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "hal/internal/event_fifos.h"

namespace qelvo::testing {
namespace {

using Event = EventFifos::Event;
constexpr int64_t kMs = 1'000'000;

// Three sensors: 0 non-wake-up of 16, 1 wake-up of 8, 2 without a FIFO.
class FifosTest : public ::testing::Test {
  public:  // the case table's steps use the verbs too
    static constexpr std::array<EventFifos::Spec, 3> kSpecs{
        {{16, false}, {8, true}, {0, false}}};
    EventFifos fifos{kSpecs};

    static Event event(int32_t handle, int64_t ts) {
        Event e;
        e.sensorHandle = handle;
        e.timestamp = ts;
        return e;
    }
    // Holds `n` events for sensor `i` stamped from `from` every 10 ms; how many were taken.
    size_t Hold(size_t i, size_t n, int64_t from) {
        size_t taken = 0;
        for (size_t k = 0; k < n; ++k) {
            taken += fifos.hold(i, event(static_cast<int32_t>(i + 1), from + int64_t(k) * 10 * kMs));
        }
        return taken;
    }
    std::vector<int64_t> Stamps(size_t i) const {
        std::vector<int64_t> out;
        for (const auto& run : fifos.peek(i)) {
            for (const Event& e : run) out.push_back(e.timestamp);
        }
        return out;
    }
};

TEST_F(FifosTest, KeepsOrderAcrossTheWrapAndReleasesTheOldest) {
    fifos.set_latency(0, 1000 * kMs);
    ASSERT_EQ(Hold(0, 10, 0), 10u);
    fifos.release(0, 7);
    ASSERT_EQ(Hold(0, 9, 100 * kMs), 9u);  // wraps: head at 7, 12 held
    std::vector<int64_t> want{70 * kMs, 80 * kMs, 90 * kMs};
    for (int64_t k = 0; k < 9; ++k) want.push_back(100 * kMs + k * 10 * kMs);
    EXPECT_EQ(Stamps(0), want);
    EXPECT_FALSE(fifos.peek(0)[1].empty()) << "the held events should wrap in this case";
    const auto runs = fifos.peek(0);  // the runs outlive the loop over the first
    for (const Event& e : runs[0]) EXPECT_EQ(e.sensorHandle, 1);
    EXPECT_EQ(fifos.dropped(0), 0u);
}

TEST_F(FifosTest, DueAfterTheLatencyOfTheOldestOrAtOnce) {
    EXPECT_FALSE(fifos.due_at(0)) << "nothing held";
    fifos.set_latency(0, 500 * kMs);
    Hold(0, 3, 40 * kMs);
    EXPECT_EQ(fifos.due_at(0), 540 * kMs);
    fifos.release(0, 1);
    EXPECT_EQ(fifos.due_at(0), 550 * kMs) << "the deadline follows the oldest still held";

    struct Case {
        const char* what;
        void (*make)(FifosTest&);
    };
    const Case cases[] = {
        {"nearly full", [](FifosTest& t) { t.Hold(0, 16 - 2 - EventFifos::headroom(16), 0); }},
        {"a marker waits", [](FifosTest& t) { t.fifos.add_marker(0); }},
        {"latency back to 0", [](FifosTest& t) { t.fifos.set_latency(0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventFifos saved = fifos;
        c.make(*this);
        EXPECT_EQ(fifos.due_at(0), INT64_MIN);
        EXPECT_EQ(fifos.next_due(), INT64_MIN);
        fifos = saved;
    }
    EXPECT_EQ(fifos.next_due(), 550 * kMs);
    fifos.set_latency(1, 100 * kMs);
    Hold(1, 1, 200 * kMs);
    EXPECT_EQ(fifos.next_due(), 300 * kMs) << "the earliest over every FIFO";

    // The pump's wake: the due time ahead, or a retry a little later once it has passed (the
    // queue had no room), never a time already gone.
    EXPECT_EQ(fifos.next_wake(100 * kMs), 300 * kMs);
    EXPECT_EQ(fifos.next_wake(300 * kMs), 300 * kMs + EventFifos::kRetryNs);
    EXPECT_EQ(fifos.next_wake(900 * kMs), 900 * kMs + EventFifos::kRetryNs);
}

TEST_F(FifosTest, OverflowDropsTheOldestOnlyWithoutWakeUp) {
    fifos.set_latency(0, 10'000 * kMs);
    fifos.set_latency(1, 10'000 * kMs);
    EXPECT_EQ(Hold(0, 20, 0), 20u);
    EXPECT_EQ(fifos.held(0), 16u);
    EXPECT_EQ(fifos.dropped(0), 4u);
    EXPECT_EQ(Stamps(0).front(), 40 * kMs) << "the oldest four went";
    EXPECT_EQ(Stamps(0).back(), 190 * kMs);

    EXPECT_EQ(Hold(1, 10, 0), 8u) << "a full wake-up FIFO refuses";
    EXPECT_TRUE(fifos.full(1));
    EXPECT_EQ(fifos.dropped(1), 0u);
    EXPECT_EQ(Stamps(1).front(), 0) << "and keeps what it holds";
}

TEST_F(FifosTest, WithoutCapacityNeverHolds) {
    fifos.set_latency(2, 1000 * kMs);
    EXPECT_EQ(fifos.latency(2), 0);
    EXPECT_FALSE(fifos.holding(2));
    EXPECT_FALSE(fifos.hold(2, event(3, 0)));
    EXPECT_FALSE(fifos.next_due());
    EXPECT_TRUE(fifos.holding(1)) << "a wake-up sensor's events are always kept from loss";
    EXPECT_FALSE(fifos.holding(0)) << "streams at latency 0 with nothing held";
}

TEST_F(FifosTest, RingsAreIndependentAndResetEmptiesAll) {
    fifos.set_latency(0, 1000 * kMs);
    fifos.set_latency(1, 1000 * kMs);
    Hold(0, 16, 0);
    Hold(1, 8, 0);
    Hold(0, 5, 500 * kMs);  // overflows 0 only
    for (const auto& run : fifos.peek(1)) {
        for (const Event& e : run) EXPECT_EQ(e.sensorHandle, 2);
    }
    EXPECT_EQ(fifos.held(1), 8u);
    fifos.add_marker(1);
    fifos.add_marker(1);
    EXPECT_EQ(fifos.markers(1), 2u);
    fifos.discard(1);
    EXPECT_EQ(fifos.dropped(1), 8u);
    EXPECT_EQ(fifos.markers(1), 0u);
    fifos.reset();
    for (size_t i = 0; i < fifos.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fifos.held(i), 0u);
        EXPECT_EQ(fifos.dropped(i), 0u);
        EXPECT_EQ(fifos.latency(i), 0);
    }
    EXPECT_FALSE(fifos.next_due());
}

}  // namespace
}  // namespace qelvo::testing
