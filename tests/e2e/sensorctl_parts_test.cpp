// qelvo-sensorctl's own logic without a service: its figures and its command line.
#include <gtest/gtest.h>

#include "tools/sensorctl/sensorctl_options.h"
#include "tools/sensorctl/stream_stats.h"

namespace qelvo::sensorctl {
namespace {

// In every case the expected value is the sorted value at rank ceil(p/100 × n), counted from 1.
// For {1, 2, 3, 4} at p50 that is rank 2, so 2 and not an interpolated 2.5. The unsorted
// five-value case shows that the input order does not matter, and an empty input yields 0.
TEST(SensorctlStats, NearestRankPercentiles) {
    const struct {
        std::vector<int64_t> values;
        double p;
        int64_t expected;
    } cases[] = {
        {{}, 50, 0},
        {{7}, 99, 7},
        {{5, 1, 4, 2, 3}, 50, 3},
        {{1, 2, 3, 4}, 50, 2},
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 99, 100},
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 90, 90},
    };
    for (auto c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values) + " p" + std::to_string(c.p));
        EXPECT_EQ(percentile(c.values, c.p), c.expected);
    }
}

// Timestamps run 1000, 1020, 1040, 1060 and 1086 ms, so the span is 86 ms over four intervals,
// giving a rate of 4 / 0.086 s, about 46.5 Hz. The period median of {20, 20, 20, 26} ms is 20 ms.
// The largest deviation from it is 26 − 20 = 6 ms.
TEST(SensorctlStats, RatePeriodAndLatencyPerSensor) {
    StreamStats stats;
    // Sensor 1: periods 20, 20, 20, 26 ms, each read 50 us after it was made; sensor 8 once.
    const int64_t ms = 1'000'000;
    int64_t t = 1000 * ms;
    for (const int64_t period : {0L, 20 * ms, 20 * ms, 20 * ms, 26 * ms}) {
        t += period;
        stats.add(1, t, t + 50'000);
    }
    // A single event gives no interval, so its rate stays 0.0. Its latency of 4 − 5 ms = −1 ms is
    // reported as it is, not clamped.
    stats.add(8, 5 * ms, 4 * ms);  // read "before" it was made: another clock, still counted
    const auto figures = stats.figures();
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].handle, 1);
    EXPECT_EQ(figures[0].events, 5u);
    EXPECT_DOUBLE_EQ(figures[0].rate_hz, 4 / 0.086);
    EXPECT_EQ(figures[0].period_median_ns, 20 * ms);
    EXPECT_EQ(figures[0].period_p99_deviation_ns, 6 * ms);
    EXPECT_EQ(figures[0].latency_median_ns, 50'000);
    EXPECT_EQ(figures[1].handle, 8);
    EXPECT_EQ(figures[1].events, 1u);
    EXPECT_EQ(figures[1].rate_hz, 0.0);
    EXPECT_EQ(figures[1].latency_p99_ns, -ms);
}

// The 1000 distinct handles, 0 included, are all added, yet the figures never exceed kMaxSensors
// entries. The number of tracked sensors stays bounded whatever handles arrive.
TEST(SensorctlStats, HandlesFromTheWriterAreBounded) {
    StreamStats stats;
    for (int32_t h = 0; h < 1000; ++h) stats.add(h, h, h);
    EXPECT_EQ(stats.figures().size(), StreamStats::kMaxSensors);
}

// Each bad command line must fail, and its error must quote the offending token. The cases cover
// an empty list element, a handle beyond the int32 range, a negative or NaN duration, unknown
// formats, options the command does not take, and flush with a missing, non-numeric or extra
// argument.
TEST(SensorctlOptions, BadArgumentsAreNamed) {
    const struct {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{}, "missing command"},
        {{"watch"}, "'watch'"},
        {{"stream", "--sensors", "1,,4"}, "'1,,4'"},
        {{"stream", "--sensors", "1,99999999999"}, "'1,99999999999'"},
        {{"stream", "--duration", "-1"}, "'-1'"},
        {{"stream", "--duration", "nan"}, "'nan'"},
        {{"stream", "--format", "xml"}, "'xml'"},
        {{"list", "--format", "csv"}, "'csv'"},
        {{"list", "--duration", "3"}, "'--duration'"},
        {{"flush"}, "flush needs"},
        {{"flush", "x1"}, "'x1'"},
        {{"flush", "1", "2"}, "'2'"},
        {{"stats", "--wait"}, "'--wait'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::string error;
        EXPECT_FALSE(parse_options(c.args, &error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

TEST(SensorctlOptions, Defaults) {
    std::string error;
    const auto stream = parse_options({"stream", "--sensors", "8,2", "--wait", "1.5"}, &error);
    ASSERT_TRUE(stream) << error;
    // The sensors keep the order given on the command line rather than being sorted. No duration
    // means an empty optional, and the wait accepts fractional seconds.
    EXPECT_EQ(stream->sensors, (std::vector<int32_t>{8, 2}));
    EXPECT_EQ(stream->format, Format::kDefault);
    EXPECT_FALSE(stream->duration_s);
    EXPECT_EQ(stream->wait_s, 1.5);

    // A leading minus is read as a handle, not an option, since flush accepts any integer handle,
    // while "x1" is rejected.
    const auto flush = parse_options({"flush", "-3"}, &error);
    ASSERT_TRUE(flush) << error;
    EXPECT_EQ(flush->flush_handle, -3);
}

}  // namespace
}  // namespace qelvo::sensorctl
