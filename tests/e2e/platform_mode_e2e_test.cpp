// The service started with persist.qelvo.sensor.mode=platform, in its own process: refusals
// reach the caller as binder exceptions, each sensor streams at the period it asked for and
// reaches the reader soon after its deadline, and qelvo-sensorctl's --rate reaches batch.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;
constexpr int64_t kMs = 1'000'000;

int64_t boottime_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

class PlatformServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        properties_ = dir_.path() + "/properties";
        std::ofstream(properties_) << "persist.qelvo.sensor.mode=platform\n";
        bool registered = false;
        service_ = start_sensors_service(e2e_binder_dir(), &registered, properties_);
        ASSERT_TRUE(registered) << service_->err();
        hal_ = ISensors::fromBinder(::ndk::SpAIBinder(AServiceManager_checkService(kInstance)));
        ASSERT_NE(hal_, nullptr);
    }
    void TearDown() override {
        // The proxy is released before the service is ended; expect_clean_exit then requires exit
        // status 0 after SIGTERM, and leaves alone a service the test killed.
        hal_.reset();
        if (service_) expect_clean_exit(*service_);
        service_.reset();
    }

    TempDir dir_;
    std::string properties_;
    std::unique_ptr<ChildProcess> service_;
    std::shared_ptr<ISensors> hal_;
};

TEST_F(PlatformServiceTest, RefusalsAndRatesCrossTheTransport) {
    std::vector<SensorInfo> list;
    ASSERT_TRUE(hal_->getSensorsList(&list).isOk());
    // Platform mode lists eight sensors, and every one of them carries the data-injection flag
    // bit.
    ASSERT_EQ(list.size(), 8u);
    for (const auto& s : list) EXPECT_NE(s.flags & SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION, 0);

    // These refusals come before initialize and must arrive as EX_ILLEGAL_ARGUMENT binder
    // exceptions: handle 99 is not listed, and a negative period is rejected.
    EXPECT_EQ(AStatus_getExceptionCode(hal_->activate(99, true).get()), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(AStatus_getExceptionCode(hal_->batch(1, -1, 0).get()), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(AStatus_getExceptionCode(hal_->flush(2).get()), EX_ILLEGAL_ARGUMENT);

    auto reader = EventQueueReader::create(512);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(hal_->initialize(reader->descriptor(), ISensors::WakeLockQueueDescriptor{},
                                 ::ndk::SharedRefBase::make<NullCallback>())
                    .isOk());
    // Handle 2 runs at 10 ms and handle 5 at 25 ms, with no batching latency. Batch comes before
    // activate, so the first events already use these periods and every gap checked below can be
    // exact.
    ASSERT_TRUE(hal_->batch(2, 10 * kMs, 0).isOk());
    ASSERT_TRUE(hal_->batch(5, 25 * kMs, 0).isOk());
    // The before and after stamps bracket the whole read. Every event timestamp must fall between
    // them, which holds only if events are stamped on CLOCK_BOOTTIME.
    const int64_t before = boottime_ns();
    ASSERT_TRUE(hal_->activate(2, true).isOk());
    ASSERT_TRUE(hal_->activate(5, true).isOk());
    const auto events = read_at_least(*reader, 30);
    ASSERT_GE(events.size(), 30u);
    const int64_t after = boottime_ns();
    std::map<int32_t, std::vector<int64_t>> stamps;
    for (const Event& e : events) stamps[e.sensorHandle].push_back(e.timestamp);
    // Exactly two handles may appear, so no sensor other than the two activated ones streams.
    ASSERT_EQ(stamps.size(), 2u);
    for (const auto& [handle, period] : {std::pair{2, 10 * kMs}, std::pair{5, 25 * kMs}}) {
        const auto& s = stamps[handle];
        ASSERT_GE(s.size(), 2u) << handle;
        EXPECT_GE(s.front(), before) << "boot-time clock";
        EXPECT_LE(s.back(), after) << "boot-time clock";
        // Each gap must equal the period to the nanosecond, because timestamps are the scheduled
        // deadlines, not wake-up times. For example, handle 5 gives 25'000'000 ns between every
        // pair.
        for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i] - s[i - 1], period) << handle;
    }
    // After activation, a flush on handle 2 is accepted, while the same call before initialize was
    // refused.
    EXPECT_TRUE(hal_->flush(2).isOk());
}

// The --rate option takes handle:Hz pairs. 40 Hz for handle 1 becomes a 25 ms period (1e9 / 40 =
// 25'000'000 ns), and 20 Hz for handle 3 becomes 50 ms; each is read back as that sensor's median
// period.
TEST_F(PlatformServiceTest, SensorctlRateReachesBatch) {
    auto stats = std::make_unique<ChildProcess>(
        std::vector<std::string>{kSensorctlBin, "stats", "--duration", "1.5", "--sensors", "1,3",
                                 "--rate", "1:40,3:20", "--format", "jsonl"},
        std::map<std::string, std::string>{{"QELVO_BINDER_DIR", e2e_binder_dir()}});
    ASSERT_EQ(stats->wait_exit(30s), 0) << stats->err();
    const auto lines = ChildProcess::lines(stats->out());
    // The jsonl stats output has one line per requested sensor, so two here.
    ASSERT_EQ(lines.size(), 2u) << stats->out();
    // The pattern captures the handle, rate and median period from the start of each line; only
    // the handle and the median are used.
    const std::regex re(
        R"re(\{"sensorHandle": (\d+), "events": \d+, "rate_hz": ([0-9.]+), "period_median_ns": (\d+), )re");
    std::map<int, int64_t> median;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, re)) << line;
        median[std::stoi(m[1])] = std::stoll(m[3]);
    }
    EXPECT_EQ(median[1], 25 * kMs);
    EXPECT_EQ(median[3], 50 * kMs);

    auto bad = std::make_unique<ChildProcess>(
        std::vector<std::string>{kSensorctlBin, "stats", "--rate", "1:0"},
        std::map<std::string, std::string>{{"QELVO_BINDER_DIR", e2e_binder_dir()}});
    // A zero rate must end with exit status 2.
    EXPECT_EQ(bad->wait_exit(30s), 2) << "a rate of 0 Hz is refused before any call";
}

// Delivery on the reader's clock: a timestamp is the deadline the event was sampled for, on the
// boot-time clock (which runs with the monotonic clock on these hosts); the time from it to the
// moment this reader has the event is the pump's wake-up plus the transport. Bounds generous for
// a loaded 2-core machine: the median under 100 ms, no event later than 1 s.
TEST_F(PlatformServiceTest, EventsReachTheReaderSoonAfterTheirDeadline) {
    auto reader = EventQueueReader::create(1024);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(hal_->initialize(reader->descriptor(), ISensors::WakeLockQueueDescriptor{},
                                 ::ndk::SharedRefBase::make<NullCallback>())
                    .isOk());
    ASSERT_TRUE(hal_->batch(1, 10 * kMs, 0).isOk());
    ASSERT_TRUE(hal_->activate(1, true).isOk());
    std::vector<int64_t> delays;
    std::vector<Event> chunk(256);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Delays are collected until 200 events or 30 s have passed; at 100 Hz, 200 events take about
    // 2 s.
    while (delays.size() < 200 && std::chrono::steady_clock::now() < deadline) {
        reader->wait_for_events(50ms);
        const auto got = reader->read(chunk);
        ASSERT_TRUE(got.has_value());
        // The clock is read after the chunk is read, so each delay covers the pump's wake-up, the
        // transport and the wait here.
        const int64_t now = boottime_ns();
        for (size_t i = 0; i < *got; ++i) delays.push_back(now - chunk[i].timestamp);
    }
    (void)hal_->activate(1, false);
    ASSERT_GE(delays.size(), 200u);
    std::sort(delays.begin(), delays.end());
    // This is the upper median: for 200 sorted delays it is index 100.
    const int64_t median = delays[delays.size() / 2];
    const int64_t worst = delays.back();
    std::printf(
        "timestamp to read, %zu events at 100 Hz: min %.3f ms, median %.3f ms, "
        "max %.3f ms (bounds: median < 100 ms, max < 1000 ms)\n",
        delays.size(), static_cast<double>(delays.front()) / 1e6, static_cast<double>(median) / 1e6,
        static_cast<double>(worst) / 1e6);
    // A negative delay would mean an event stamped later than the moment this reader had it.
    EXPECT_GE(delays.front(), 0) << "an event stamped after it was read";
    EXPECT_LT(median, 100 * kMs);
    EXPECT_LT(worst, 1000 * kMs);
}

}  // namespace
}  // namespace qelvo::testing
