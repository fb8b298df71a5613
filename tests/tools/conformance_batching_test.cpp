// The batching checks' judges on made-up runs: a run as the service should give passes; a late
// burst, a lost or repeated event, a marker ahead of held events, and an uncounted overflow each
// fail.
#include <gtest/gtest.h>

#include <functional>

#include "tools/sensorctl/conformance_batching.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::sensorctl;
// Timestamps, periods and read times here are all in nanoseconds; this is one millisecond.
constexpr int64_t kMs = 1'000'000;

// An accelerometer data event on handle 1 stamped ts, with the payload left at its default.
Event data(int64_t ts) {
    Event e;
    e.sensorHandle = 1;
    e.sensorType = SensorType::ACCELEROMETER;
    e.timestamp = ts;
    return e;
}
// A META_DATA event on handle 1 with no timestamp or payload set, placed where the flush's marker
// belongs.
Event marker() {
    Event e;
    e.sensorHandle = 1;
    e.sensorType = SensorType::META_DATA;
    return e;
}

// 100 Hz, latency 1 s, activated at 0, flushed at 3.5 s: bursts read 1 s after their oldest
// event, then the flush's burst and its marker.
BatchedRun good_run() {
    BatchedRun r;
    r.handle = 1;
    r.period_ns = 10 * kMs;
    r.latency_ns = 1000 * kMs;
    r.called_ns = 0;
    r.returned_ns = 1 * kMs;
    r.flushed_ns = 3500 * kMs;
    // Trace: samples at 10, 20, ..., 3490 ms make 349 events, and burst_start rounds each one down
    // to 10, 1010, 2010 or 3010 ms. The first three bursts end before the flush and are read 1001
    // ms after they start; 3010 + 1000 passes 3500, so that burst is read 1 ms after the flush.
    for (int64_t ts = 10 * kMs; ts < r.flushed_ns; ts += r.period_ns) {
        const int64_t burst_start = (ts - 10 * kMs) / (1000 * kMs) * 1000 * kMs + 10 * kMs;
        r.events.push_back(data(ts));
        r.read_at.push_back(burst_start + 1000 * kMs < r.flushed_ns ? burst_start + 1000 * kMs + kMs
                                                                    : r.flushed_ns + kMs);
    }
    // The marker comes last and is read with the flush's burst, giving 350 events; read_at stays
    // index for index with events.
    r.events.push_back(marker());
    r.read_at.push_back(r.flushed_ns + kMs);
    return r;
}

TEST(BatchingJudges, AGoodRunPassesEachFaultFailsItsCheck) {
    const BatchedRun good = good_run();
    EXPECT_TRUE(judge_batch_latency(good).ok) << judge_batch_latency(good).figure;
    EXPECT_TRUE(judge_batch_count(good).ok) << judge_batch_count(good).figure;
    EXPECT_TRUE(judge_batch_flush_order(good).ok) << judge_batch_flush_order(good).figure;

    // Index 120 is the event at 1210 ms. Erasing end() - 101 to end() - 1 removes the 100 events
    // from 2500 to 3490 ms but keeps the marker. The swap puts the marker ahead of the 3490 ms
    // event.
    const struct {
        const char* what;
        std::function<void(BatchedRun&)> fault;
        std::function<ProfileVerdict(const BatchedRun&)> judge;
    } cases[] = {
        {"every burst 300 ms late",
         [](BatchedRun& r) {
             for (int64_t& t : r.read_at) t += 300 * kMs;
         },
         judge_batch_latency},
        {"one event lost", [](BatchedRun& r) { r.events.erase(r.events.begin() + 120); },
         judge_batch_count},
        {"one event twice",
         [](BatchedRun& r) { r.events.insert(r.events.begin() + 120, r.events[120]); },
         judge_batch_count},
        {"the last second missing",
         [](BatchedRun& r) { r.events.erase(r.events.end() - 101, r.events.end() - 1); },
         judge_batch_count},
        {"marker before the last held event",
         [](BatchedRun& r) { std::swap(r.events[r.events.size() - 1], r.events[r.events.size() - 2]); },
         judge_batch_flush_order},
        {"no marker", [](BatchedRun& r) { r.events.pop_back(); }, judge_batch_flush_order},
        {"two markers", [](BatchedRun& r) { r.events.push_back(marker()); },
         judge_batch_flush_order},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each fault works on its own copy of the good run, so one case's damage never reaches the
        // next.
        BatchedRun r = good;
        c.fault(r);
        // The judge runs a second time only to print its figure when the expectation fails.
        EXPECT_FALSE(c.judge(r).ok) << c.judge(r).figure;
    }
}

TEST(BatchingJudges, OverflowCountedOnlyWhenDescribeShowsMoreDrops) {
    const std::string json =
        R"({"fifos": [{"handle": 1, "latency_ns": 0, "held": 0, "dropped": 0},
                      {"handle": 4, "latency_ns": 5, "held": 3, "dropped": 12}]})";
    // described_dropped takes the dropped count of the fifo whose handle matches, and gives
    // nullopt for an unlisted handle, for JSON without fifos, or for text that isn't JSON.
    EXPECT_EQ(described_dropped(json, 4), 12u);
    EXPECT_EQ(described_dropped(json, 1), 0u);
    EXPECT_EQ(described_dropped(json, 2), std::nullopt);
    EXPECT_EQ(described_dropped(R"({"mode": "profile"})", 4), std::nullopt);
    EXPECT_EQ(described_dropped("not json", 4), std::nullopt);

    // The overflow is counted only when the second figure exceeds the first; equal counts fail,
    // and so does either figure missing.
    EXPECT_TRUE(judge_overflow_counted(0, 12).ok);
    EXPECT_FALSE(judge_overflow_counted(12, 12).ok);
    EXPECT_FALSE(judge_overflow_counted(std::nullopt, 12).ok);
    EXPECT_FALSE(judge_overflow_counted(0, std::nullopt).ok);
}

}  // namespace
}  // namespace qelvo::testing
