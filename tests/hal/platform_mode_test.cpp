// The service object in platform mode, with its pump running, as a reader in the framework's
// role sees it: refused arguments, per-sensor rates on the boot-time clock, flush of active
// sensors only, initialize back to a clean state, no stale events, and data injection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "hal/boottime_clock.h"
#include "hal/hal_mode.h"
#include "hal/internal/platform_schedule.h"
#include "hal/internal/sensor_catalogue.h"
#include "hal_test_support.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::ISensors;
using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;
using OperationMode = ISensors::OperationMode;
constexpr int64_t kMs = 1'000'000;

std::shared_ptr<QelvoSensors> make_platform_hal() {
    return ::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(5489), HalMode::kPlatform);
}

class PlatformMode : public ::testing::Test {
  protected:
    void SetUp() override {
        hal = make_platform_hal();
        auto r = EventQueueReader::create(1024);
        ASSERT_TRUE(r);
        reader.emplace(std::move(*r));
        ASSERT_TRUE(initialize(*hal, *reader).isOk());
    }
    std::shared_ptr<QelvoSensors> hal;
    std::optional<EventQueueReader> reader;
};

TEST_F(PlatformMode, RefusesArgumentsOutsideTheContract) {
    const struct {
        const char* what;
        std::function<ndk::ScopedAStatus(QelvoSensors&)> call;
    } cases[] = {
        {"activate 0", [](QelvoSensors& h) { return h.activate(0, true); }},
        {"activate 9", [](QelvoSensors& h) { return h.activate(9, true); }},
        {"deactivate -1", [](QelvoSensors& h) { return h.activate(-1, false); }},
        {"batch 99", [](QelvoSensors& h) { return h.batch(99, 20 * kMs, 0); }},
        {"batch negative period", [](QelvoSensors& h) { return h.batch(1, -5, 0); }},
        {"batch negative latency", [](QelvoSensors& h) { return h.batch(1, 20 * kMs, -1); }},
        {"flush unknown", [](QelvoSensors& h) { return h.flush(42); }},
        {"flush inactive", [](QelvoSensors& h) { return h.flush(3); }},
        {"operation mode 7",
         [](QelvoSensors& h) { return h.setOperationMode(static_cast<OperationMode>(7)); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exception_of(c.call(*hal)), EX_ILLEGAL_ARGUMENT) << c.what;
    }
    // Periods outside the limits are clamped, not refused.
    EXPECT_TRUE(hal->batch(1, 0, 0).isOk());
    EXPECT_TRUE(hal->batch(1, 10'000 * kMs, 10'000 * kMs).isOk());
    // Direct channels stay unsupported.
    int32_t out = 0;
    EXPECT_EQ(exception_of(hal->configDirectReport(1, 1, ISensors::RateLevel::NORMAL, &out)),
              EX_UNSUPPORTED_OPERATION);
    EXPECT_EQ(reader->write_counter()->load(), 0u) << "no marker for a refused flush";
}

TEST_F(PlatformMode, CatalogueAdvertisesInjection) {
    std::vector<SensorInfo> list;
    ASSERT_TRUE(hal->getSensorsList(&list).isOk());
    ASSERT_EQ(list.size(), 8u);
    const auto plain = sensor_catalogue();
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].flags, plain[i].flags | SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION);
    }
}

// Two sensors at their own rates: exact periods on the boot-time clock, the first event within
// one period of activate, and a flush marker after the sensor's events already written.
TEST_F(PlatformMode, EachSensorStreamsAtItsOwnPeriodOnTheBootClock) {
    ASSERT_TRUE(hal->batch(1, 10 * kMs, 0).isOk());
    ASSERT_TRUE(hal->batch(3, 40 * kMs, 0).isOk());
    const int64_t before = boottime_now_ns();
    std::map<int32_t, int64_t> activated;  // when each activate had returned
    ASSERT_TRUE(hal->activate(1, true).isOk());
    activated[1] = boottime_now_ns();
    ASSERT_TRUE(hal->activate(3, true).isOk());
    activated[3] = boottime_now_ns();
    auto events = read_until(*reader, [](const std::vector<Event>& e) {
        return count_of(e, 3, SensorType::MAGNETIC_FIELD) >= 4;
    });
    const int64_t after = boottime_now_ns();
    ASSERT_TRUE(hal->flush(3).isOk());
    std::map<int32_t, std::vector<int64_t>> stamps;
    for (const Event& e : events) stamps[e.sensorHandle].push_back(e.timestamp);
    ASSERT_EQ(stamps.size(), 2u) << "only the two active sensors";
    for (const auto& [handle, period] : {std::pair{1, 10 * kMs}, std::pair{3, 40 * kMs}}) {
        const auto& s = stamps[handle];
        ASSERT_GE(s.size(), 4u);
        EXPECT_GE(s.front(), before);
        EXPECT_LE(s.front() - activated[handle], period) << "first event of " << handle;
        EXPECT_LE(s.back(), after);
        for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i] - s[i - 1], period) << handle;
    }
    const int64_t last3 = stamps[3].back();
    events = read_until(*reader, [](const std::vector<Event>& e) {
        return !e.empty() && e.back().sensorType == SensorType::META_DATA;
    });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().sensorHandle, 3);
    EXPECT_GE(events.back().timestamp, last3);
    for (const Event& e : events) {
        if (e.sensorType != SensorType::META_DATA) {
            EXPECT_NE(e.sensorHandle, 3) << "after marker";
        }
    }
}

// Nothing of a sensor is written once activate(false) has returned: every event of it that the
// queue holds past that point is a fresh one of the next activation, stamped no earlier than
// that call. Sensor 1 streams throughout, so the pump runs several passes while 2 is off.
TEST_F(PlatformMode, NoStaleEventsAfterReactivation) {
    constexpr int64_t kPeriod = 10 * kMs;
    ASSERT_TRUE(hal->batch(1, kPeriod, 0).isOk());
    ASSERT_TRUE(hal->batch(2, kPeriod, 0).isOk());
    ASSERT_TRUE(hal->activate(1, true).isOk());
    const auto stamped_from = [](int32_t handle, int64_t from) {
        return [handle, from](const std::vector<Event>& events) {
            return std::any_of(events.begin(), events.end(), [&](const Event& e) {
                return e.sensorHandle == handle && e.timestamp >= from;
            });
        };
    };
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(hal->activate(2, true).isOk());
        ASSERT_FALSE(read_until(*reader, stamped_from(2, boottime_now_ns())).empty());

        // A reader woken by a write would always call just after the pump's pass; the call is
        // moved through the period instead, round by round, so that it also meets a pass under
        // way. Where it lands is not checked: only what follows it.
        const int64_t phase = (2 * (round % 8) + 1) * kPeriod / 16;
        const int64_t call_at = align_up(boottime_now_ns(), kPeriod) + phase;
        std::this_thread::sleep_for(std::chrono::nanoseconds(call_at - boottime_now_ns()));
        ASSERT_TRUE(hal->activate(2, false).isOk());
        // Queue positions from here on hold events written after the call returned. The
        // counters count bytes.
        const uint64_t unread_at_off =
            (reader->write_counter()->load() - reader->read_counter()->load()) /
            EventQueueReader::kSlotSize;
        const int64_t off = boottime_now_ns();
        auto events = read_until(*reader, stamped_from(1, off + 5 * kPeriod));
        ASSERT_TRUE(stamped_from(1, off + 5 * kPeriod)(events)) << "sensor 1 stopped";

        const int64_t again = boottime_now_ns();
        ASSERT_TRUE(hal->activate(2, true).isOk());
        const auto fresh = read_until(*reader, stamped_from(2, again));
        ASSERT_TRUE(stamped_from(2, again)(fresh)) << "no event after reactivation";
        events.insert(events.end(), fresh.begin(), fresh.end());

        const auto first_after_off = static_cast<size_t>(unread_at_off);
        ASSERT_LE(first_after_off, events.size());
        for (size_t i = first_after_off; i < events.size(); ++i) {
            const Event& e = events[i];
            EXPECT_FALSE(e.sensorHandle == 2 && e.timestamp < again)
                << "written after activate(false), stamped " << e.timestamp - off
                << " ns after it and " << again - e.timestamp << " ns before reactivation";
        }
        ASSERT_TRUE(hal->activate(2, false).isOk());
    }
}

// A second initialize starts clean: the old queue gets nothing more, every sensor is off (a
// flush is refused), and the new queue's counters start at 0. Concurrent calls are serialised.
TEST_F(PlatformMode, InitializeDisablesEverythingAndDropsTheOldQueue) {
    ASSERT_TRUE(hal->batch(1, 10 * kMs, 0).isOk());
    ASSERT_TRUE(hal->activate(1, true).isOk());
    ASSERT_FALSE(read_until(*reader, [](const auto& e) { return !e.empty(); }).empty());

    const size_t threads = thread_count();
    std::vector<EventQueueReader> fresh;
    for (int i = 0; i < 4; ++i) fresh.push_back(std::move(*EventQueueReader::create(64)));
    std::vector<std::thread> callers;
    for (auto& r : fresh) {
        callers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                EXPECT_TRUE(initialize(*hal, r).isOk());
                (void)hal->activate(5, true);
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(thread_count(), threads);

    auto last = EventQueueReader::create(64);
    ASSERT_TRUE(last);
    last->write_counter()->store(480);
    ASSERT_TRUE(initialize(*hal, *last).isOk());
    const uint64_t old_written = reader->write_counter()->load();
    EXPECT_EQ(last->write_counter()->load(), 0u);
    for (int32_t h = 1; h <= 8; ++h) EXPECT_EQ(exception_of(hal->flush(h)), EX_ILLEGAL_ARGUMENT);
    // A fresh activation streams into the new queue only.
    ASSERT_TRUE(hal->activate(4, true).isOk());
    ASSERT_TRUE(hal->flush(4).isOk());
    const auto events = read_until(*last, [](const auto& e) { return !e.empty(); });
    ASSERT_FALSE(events.empty());
    for (const Event& e : events) EXPECT_EQ(e.sensorHandle, 4);
    EXPECT_EQ(reader->write_counter()->load(), old_written);
}

TEST_F(PlatformMode, InjectedEventsLoopBackInPlaceOfSyntheticOnes) {
    Event injected;
    injected.sensorHandle = 1;
    injected.sensorType = SensorType::ACCELEROMETER;
    Payload::Vec3 v;
    v.x = 1.5f;
    v.y = -2.5f;
    v.z = 9.0f;
    injected.payload.set<Payload::vec3>(v);

    EXPECT_EQ(exception_of(hal->injectSensorData(injected)), EX_ILLEGAL_STATE)
        << "not in injection mode";
    ASSERT_TRUE(hal->batch(1, 10 * kMs, 0).isOk());
    ASSERT_TRUE(hal->activate(1, true).isOk());
    ASSERT_FALSE(read_until(*reader, [](const auto& e) { return !e.empty(); }).empty());

    ASSERT_TRUE(hal->setOperationMode(OperationMode::DATA_INJECTION).isOk());
    Event info;
    info.sensorHandle = 1;
    info.sensorType = SensorType::ADDITIONAL_INFO;
    EXPECT_TRUE(hal->injectSensorData(info).isOk());
    Event wrong = injected;
    wrong.sensorType = SensorType::GYROSCOPE;  // not handle 1's type
    EXPECT_EQ(exception_of(hal->injectSensorData(wrong)), EX_ILLEGAL_ARGUMENT);
    wrong = injected;
    wrong.sensorHandle = 77;
    EXPECT_EQ(exception_of(hal->injectSensorData(wrong)), EX_ILLEGAL_ARGUMENT);

    const auto is_injected = [](const Event& e, int64_t stamp) {
        return e.sensorHandle == 1 && e.timestamp == stamp && e.payload.getTag() == Payload::vec3 &&
               e.payload.get<Payload::vec3>().x == 1.5f;
    };
    std::vector<Event> seen;
    for (const int64_t stamp : {int64_t{111}, int64_t{222}, int64_t{333}}) {
        injected.timestamp = stamp;
        ASSERT_TRUE(hal->injectSensorData(injected).isOk());
        const auto got = read_until(*reader, [&](const std::vector<Event>& e) {
            return std::any_of(e.begin(), e.end(),
                               [&](const Event& x) { return is_injected(x, stamp); });
        });
        seen.insert(seen.end(), got.begin(), got.end());
    }
    // From the first injected event on, nothing synthetic and no additional info.
    const auto first =
        std::find_if(seen.begin(), seen.end(), [&](const Event& e) { return is_injected(e, 111); });
    ASSERT_NE(first, seen.end());
    EXPECT_EQ(seen.end() - first, 3);
    for (auto it = first; it != seen.end(); ++it) EXPECT_LT(it->timestamp, 1000);

    ASSERT_TRUE(hal->setOperationMode(OperationMode::NORMAL).isOk());
    const int64_t normal = boottime_now_ns();
    const auto resumed = read_until(*reader, [normal](const std::vector<Event>& e) {
        return std::any_of(e.begin(), e.end(),
                           [normal](const Event& x) { return x.timestamp >= normal; });
    });
    EXPECT_FALSE(resumed.empty());
    EXPECT_EQ(exception_of(hal->injectSensorData(injected)), EX_ILLEGAL_STATE);
}

}  // namespace
}  // namespace qelvo::testing

namespace qelvo::testing {
namespace {

TEST(HalModeProperty, OnlyThePlatformValueSelectsPlatformMode) {
    const struct {
        const char* file;  // nullptr: no property file at all
        HalMode mode;
    } cases[] = {
        {"persist.qelvo.sensor.mode=platform\n", HalMode::kPlatform},
        {"persist.qelvo.sensor.mode = platform \n", HalMode::kPlatform},
        {"persist.qelvo.sensor.mode=Platform\n", HalMode::kDefault},
        {"persist.qelvo.sensor.mode=platform2\n", HalMode::kDefault},
        {"persist.qelvo.sensor.mode=\n", HalMode::kDefault},
        {"other=platform\n", HalMode::kDefault},
        {nullptr, HalMode::kDefault},
    };
    char path[] = "/tmp/qelvo-mode-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (const auto& c : cases) {
        if (c.file != nullptr) {
            FILE* f = std::fopen(path, "w");
            ASSERT_NE(f, nullptr);
            std::fputs(c.file, f);
            std::fclose(f);
            ::setenv("QELVO_PROPERTIES", path, 1);
        } else {
            ::unsetenv("QELVO_PROPERTIES");
        }
        EXPECT_EQ(read_hal_mode(), c.mode) << (c.file ? c.file : "(unset)");
    }
    ::unlink(path);
    ::unsetenv("QELVO_PROPERTIES");
}

}  // namespace
}  // namespace qelvo::testing
