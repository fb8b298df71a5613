// The platform-mode schedule on a clock of our own: periods kept and clamped, deadlines on a
// grid that late wake-ups do not push, period changes that lose no event, on-change light, and
// nothing due (so the pump has no timer) when nothing is enabled.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "hal/internal/platform_schedule.h"

namespace qelvo::testing {
namespace {

constexpr int64_t kMs = 1'000'000;

// Drives a schedule through wake-ups at chosen instants and keeps what it yields.
struct Driver {
    PlatformSchedule schedule;
    std::vector<SensorEvent> events;
    std::vector<int64_t> sampled_at;  // the instants the sampler was asked for
    float lux = 300.0f;

    void wake(int64_t now) {
        std::array<SensorEvent, 64> buffer{};
        const size_t n = schedule.collect_due(
            now,
            [&](int64_t t) {
                sampled_at.push_back(t);
                MotionSample s;
                s.light_lux = lux;
                return s;
            },
            buffer);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_LE(buffer[i].timestamp, now) << "an event stamped in the future";
            events.push_back(buffer[i]);
        }
    }
    std::vector<int64_t> stamps_of(int32_t handle) const {
        std::vector<int64_t> out;
        for (const auto& e : events) {
            if (e.sensorHandle == handle) out.push_back(e.timestamp);
        }
        return out;
    }
};

TEST(PlatformSchedule, PeriodsAreClampedIntoTheSensorsLimits) {
    const struct {
        int32_t handle;
        int64_t requested;
        int64_t expected;
    } cases[] = {
        {1, 0, 10 * kMs},            // accelerometer: minDelayUs 10000
        {1, 5 * kMs, 10 * kMs},      //
        {1, 20 * kMs, 20 * kMs},     // inside: kept
        {1, 1000 * kMs, 200 * kMs},  // maxDelayUs 200000
        {3, 10 * kMs, 20 * kMs},     // magnetometer: minDelayUs 20000
        {8, 0, 10 * kMs},            // light: minDelayUs 0, polled no faster than 10 ms
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.handle << " at " << c.requested);
        PlatformSchedule s;
        s.set_period(c.handle, c.requested, 0);
        EXPECT_EQ(s.period_ns(c.handle), c.expected);
    }
}

// Late and irregular wake-ups: the deltas stay exactly one period, no deadline is skipped, and
// the first event comes within one period of enabling.
TEST(PlatformSchedule, DeadlinesDoNotDriftWithLateWakeUps) {
    Driver d;
    const int64_t enabled_at = 1'000'003'217;
    d.schedule.set_period(1, 20 * kMs, enabled_at);
    d.schedule.set_period(3, 50 * kMs, enabled_at);
    d.schedule.enable(1, enabled_at);
    d.schedule.enable(3, enabled_at);
    int64_t now = enabled_at;
    const int64_t lateness[] = {0, 3 * kMs, 100'000, 19 * kMs, 45 * kMs, 7};
    for (int i = 0; i < 60; ++i) {
        now = *d.schedule.next_deadline() + lateness[i % std::size(lateness)];
        d.wake(now);
    }
    for (const int64_t period : {20 * kMs, 50 * kMs}) {
        const auto stamps = d.stamps_of(period == 20 * kMs ? 1 : 3);
        ASSERT_GT(stamps.size(), 10u);
        EXPECT_GE(stamps.front(), enabled_at);
        EXPECT_LT(stamps.front() - enabled_at, period);
        for (size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(stamps[i] - stamps[i - 1], period);
    }
    // Shared deadlines are sampled once and hold both sensors in the pump's order.
    EXPECT_TRUE(std::adjacent_find(d.sampled_at.begin(), d.sampled_at.end()) == d.sampled_at.end());
}

TEST(PlatformSchedule, PeriodChangeWhileActiveLosesNoEvent) {
    const struct {
        int64_t from, to;
    } cases[] = {{200 * kMs, 10 * kMs}, {10 * kMs, 200 * kMs}, {20 * kMs, 50 * kMs}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        Driver d;
        const int64_t t0 = 5'000'000'001;
        d.schedule.set_period(2, c.from, t0);
        d.schedule.enable(2, t0);
        for (int i = 0; i < 5; ++i) d.wake(*d.schedule.next_deadline());
        // The change lands between two deadlines.
        const int64_t change_at = d.stamps_of(2).back() + c.from / 3;
        d.schedule.set_period(2, c.to, change_at);
        for (int i = 0; i < 5; ++i) d.wake(*d.schedule.next_deadline());
        const auto stamps = d.stamps_of(2);
        ASSERT_EQ(stamps.size(), 10u);
        for (size_t i = 1; i < stamps.size(); ++i) {
            EXPECT_LE(stamps[i] - stamps[i - 1], std::max(c.from, c.to)) << "gap at " << i;
        }
        // The first events after the change move onto the new period's grid; then it holds.
        for (size_t i = 7; i < stamps.size(); ++i) EXPECT_EQ(stamps[i] - stamps[i - 1], c.to);
    }
}

TEST(PlatformSchedule, LightReportsOnEnableThenOnlyChangesOfItsResolution) {
    Driver d;
    d.schedule.set_period(8, 10 * kMs, 0);
    d.schedule.enable(8, 10 * kMs);
    // The value at each deadline, and whether an event is expected.
    const struct {
        float lux;
        bool reported;
    } steps[] = {{300.0f, true},  {300.5f, false}, {300.99f, false}, {301.0f, true},
                 {300.2f, false}, {299.9f, true},  {299.9f, false}};
    for (const auto& step : steps) {
        const size_t before = d.events.size();
        d.lux = step.lux;
        d.wake(*d.schedule.next_deadline());
        EXPECT_EQ(d.events.size() - before, step.reported ? 1u : 0u) << "at " << step.lux;
    }
    // Re-enabling reports the current value again, changed or not.
    const int64_t later = d.events.back().timestamp + 100 * kMs;
    d.schedule.disable(8);
    d.schedule.enable(8, later);
    d.wake(*d.schedule.next_deadline());
    EXPECT_EQ(d.events.back().payload.get<SensorEvent::EventPayload::scalar>(), 299.9f);
    EXPECT_EQ(d.events.size(), 4u);
}

// Nothing enabled means no deadline at all: the pump waits without a timer.
TEST(PlatformSchedule, NothingDueWhenNothingIsEnabled) {
    PlatformSchedule s;
    EXPECT_FALSE(s.next_deadline());
    s.enable(1, 1'000);
    s.enable(7, 1'000);
    EXPECT_TRUE(s.next_deadline());
    s.disable(1);
    s.disable(7);
    EXPECT_FALSE(s.next_deadline());
    s.enable(4, 1'000);
    s.reset();
    EXPECT_FALSE(s.next_deadline());
    EXPECT_FALSE(s.enabled(4));
    EXPECT_EQ(s.period_ns(4), PlatformSchedule::kDefaultPeriodNs);
}

// A wake-up long after the deadlines (a suspend) resumes on the grid instead of replaying the
// missed second; a small buffer is filled with whole deadlines and the rest stays due.
TEST(PlatformSchedule, LongGapsResumeAndSmallBuffersLeaveTheRestDue) {
    Driver d;
    d.schedule.set_period(1, 10 * kMs, 0);
    d.schedule.enable(1, 10 * kMs);
    d.wake(10 * kMs);
    d.wake(10'000 * kMs);
    EXPECT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events.back().timestamp, 10'000 * kMs);

    PlatformSchedule s;
    for (int32_t h = 1; h <= 8; ++h) {
        s.set_period(h, 20 * kMs, 0);
        s.enable(h, 20 * kMs);
    }
    std::array<SensorEvent, 12> small{};
    const auto sample = [](int64_t) { return MotionSample{}; };
    // Three deadlines due, eight events each: one deadline fits.
    EXPECT_EQ(s.collect_due(60 * kMs, sample, small), 8u);
    EXPECT_EQ(*s.next_deadline(), 40 * kMs);
    std::vector<int32_t> order;
    for (size_t i = 0; i < 8; ++i) order.push_back(small[i].sensorHandle);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 4, 5, 2, 3, 6, 7, 8}));
}

}  // namespace
}  // namespace qelvo::testing
