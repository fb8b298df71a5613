// Which clock each mode stamps with. On a host that never suspends the boot-time and monotonic
// clocks read the same, so the service object is given a boot-time clock 1000 s ahead: every
// stamp, the pump's start and pump_clock_now() then show which of the two they came from.
#include <gtest/gtest.h>

#include "hal/boottime_clock.h"
#include "hal/hal_clocks.h"
#include "hal_test_support.h"
#include "transport/monotonic_clock.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorType;
constexpr int64_t kBootAheadNs = 1000'000'000'000;

int64_t boottime_ahead_ns() { return boottime_now_ns() + kBootAheadNs; }

TEST(HalClocks, EachModeStampsWithItsOwnClock) {
    const struct {
        const char* what;
        HalMode mode;
        int64_t (*expected_clock)();
    } cases[] = {
        {"default: monotonic", HalMode::kDefault, monotonic_now_ns},
        {"platform: boot time", HalMode::kPlatform, boottime_ahead_ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto hal = ::ndk::SharedRefBase::make<QelvoSensors>(
            draw_device_params(5489), c.mode, 5489u, HalClocks{monotonic_now_ns, boottime_ahead_ns});
        auto reader = EventQueueReader::create(256);
        ASSERT_TRUE(reader);
        const int64_t before = c.expected_clock();
        ASSERT_TRUE(initialize(*hal, *reader).isOk());
        ASSERT_TRUE(hal->batch(1, 10'000'000, 0).isOk());
        ASSERT_TRUE(hal->activate(1, true).isOk());
        auto events = read_until(*reader, [](const std::vector<Event>& e) {
            return count_of(e, 1, SensorType::ACCELEROMETER) >= 3;
        });
        ASSERT_GE(events.size(), 3u);
        ASSERT_TRUE(hal->flush(1).isOk());
        const auto rest = read_until(*reader, [](const std::vector<Event>& e) {
            return count_of(e, 1, SensorType::META_DATA) >= 1;
        });
        events.insert(events.end(), rest.begin(), rest.end());
        ASSERT_EQ(count_of(events, 1, SensorType::META_DATA), 1u) << "the flush marker";
        const int64_t now = hal->pump_clock_now();
        const int64_t after = c.expected_clock();

        for (const Event& e : events) {
            EXPECT_GE(e.timestamp, before) << "type " << static_cast<int>(e.sensorType);
            EXPECT_LE(e.timestamp, after) << "type " << static_cast<int>(e.sensorType);
        }
        EXPECT_GE(hal->pump_start(), before);
        EXPECT_LE(hal->pump_start(), after);
        EXPECT_GE(now, before);
        EXPECT_LE(now, after);
    }
}

}  // namespace
}  // namespace qelvo::testing
