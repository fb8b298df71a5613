// The service object's state around the queue and the pump: flush without a queue or without
// room, what a second initialize puts back, and a pump that stays asleep with nothing enabled.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "hal/internal/platform_schedule.h"
#include "hal_test_support.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::ISensors;
using ::aidl::android::hardware::sensors::SensorType;
constexpr int64_t kMs = 1'000'000;

std::shared_ptr<QelvoSensors> make_hal_in(HalMode mode) {
    return ::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(5489), mode);
}

// The events written into the queue so far (its counters count bytes).
uint64_t events_written(const EventQueueReader& reader) {
    return reader.write_counter()->load() / EventQueueReader::kSlotSize;
}

// Waits until the queue has no room left (nothing reads it); false after 10 s.
bool wait_until_full(EventQueueReader& reader) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (events_written(reader) < reader.capacity()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        reader.wait_for_events(std::chrono::milliseconds(50));
    }
    return true;
}

// A flush that cannot write: no queue yet, or a full one. The default mode reports success
// anyway; platform mode refuses with EX_ILLEGAL_STATE. Neither writes anything.
TEST(FlushWithoutRoom, DefaultSucceedsPlatformRefusesAndNothingIsWritten) {
    const struct {
        const char* what;
        HalMode mode;
        bool with_queue;
        int32_t exception;
    } cases[] = {
        {"default, no queue", HalMode::kDefault, false, EX_NONE},
        {"platform, no queue", HalMode::kPlatform, false, EX_ILLEGAL_STATE},
        {"default, full queue", HalMode::kDefault, true, EX_NONE},
        {"platform, full queue", HalMode::kPlatform, true, EX_ILLEGAL_STATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto hal = make_hal_in(c.mode);
        // One sensor, one event per write: the queue fills to its last slot.
        auto reader = EventQueueReader::create(16);
        ASSERT_TRUE(reader);
        if (c.with_queue) {
            ASSERT_TRUE(initialize(*hal, *reader).isOk());
        }
        ASSERT_TRUE(hal->batch(1, 10 * kMs, 0).isOk());
        ASSERT_TRUE(hal->activate(1, true).isOk());
        if (c.with_queue) {
            ASSERT_TRUE(wait_until_full(*reader));
        }

        EXPECT_EQ(exception_of(hal->flush(1)), c.exception);
        if (!c.with_queue) continue;
        EXPECT_EQ(events_written(*reader), reader->capacity());
        std::vector<Event> held(reader->capacity());
        ASSERT_EQ(reader->read(held).value_or(0), reader->capacity());
        EXPECT_EQ(count_of(held, 1, SensorType::META_DATA), 0u);
    }
}

// A second initialize puts the period and the operation mode back: after DATA_INJECTION and a
// 10 ms period, the sensor streams synthetic events again, 200 ms apart, and injection is
// refused.
TEST(PlatformReinitialize, PeriodsAndOperationModeGoBackToTheirDefaults) {
    auto hal = make_hal_in(HalMode::kPlatform);
    auto first = EventQueueReader::create(64);
    ASSERT_TRUE(first);
    ASSERT_TRUE(initialize(*hal, *first).isOk());
    ASSERT_TRUE(hal->batch(1, 10 * kMs, 0).isOk());
    ASSERT_TRUE(hal->activate(1, true).isOk());
    ASSERT_TRUE(hal->setOperationMode(ISensors::OperationMode::DATA_INJECTION).isOk());

    auto second = EventQueueReader::create(64);
    ASSERT_TRUE(second);
    ASSERT_TRUE(initialize(*hal, *second).isOk());
    Event injected;
    injected.sensorHandle = 1;
    injected.sensorType = SensorType::ACCELEROMETER;
    injected.payload.set<Payload::vec3>(Payload::Vec3{});
    EXPECT_EQ(exception_of(hal->injectSensorData(injected)), EX_ILLEGAL_STATE)
        << "still injecting";

    ASSERT_TRUE(hal->activate(1, true).isOk());
    const auto events = read_until(*second, [](const std::vector<Event>& e) {
        return count_of(e, 1, SensorType::ACCELEROMETER) >= 3;
    });
    ASSERT_GE(count_of(events, 1, SensorType::ACCELEROMETER), 3u) << "no synthetic events";
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].timestamp - events[i - 1].timestamp,
                  PlatformSchedule::kDefaultPeriodNs);
    }
}

// One thread's scheduler view, from /proc/self/task/<tid>/status.
struct TaskStatus {
    char state = '?';
    uint64_t switches = 0;  // voluntary and involuntary context switches
};

TaskStatus task_status(const std::string& tid) {
    TaskStatus status;
    std::ifstream in("/proc/self/task/" + tid + "/status");
    std::string key;
    while (in >> key) {
        if (key == "State:") {
            in >> status.state;
        } else if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
            uint64_t n = 0;
            in >> n;
            status.switches += n;
        }
        std::getline(in, key);
    }
    return status;
}

std::set<std::string> task_ids() {
    std::set<std::string> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') ids.insert(e->d_name);
        }
        ::closedir(dir);
    }
    return ids;
}

// With nothing enabled the platform-mode pump blocks without a timer: over a second and a half
// it is not switched in at all (one switch allowed for a wake-up from initialize landing late).
// A blocked thread gathers no switches however loaded the machine is. Enabling a sensor then
// wakes it, which shows the counted thread is the pump.
TEST(PlatformIdlePump, MakesNoWakeUpsWithNothingEnabled) {
    auto hal = make_hal_in(HalMode::kPlatform);
    auto reader = EventQueueReader::create(64);
    ASSERT_TRUE(reader);
    const auto before = task_ids();
    ASSERT_TRUE(initialize(*hal, *reader).isOk());
    std::vector<std::string> started;
    for (const auto& id : task_ids()) {
        if (!before.contains(id)) started.push_back(id);
    }
    ASSERT_EQ(started.size(), 1u) << "one pump thread";
    const std::string& pump = started.front();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (task_status(pump).state != 'S' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const TaskStatus asleep = task_status(pump);
    ASSERT_EQ(asleep.state, 'S');
    // A window to observe, not a wait for something to happen.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const TaskStatus idle = task_status(pump);
    EXPECT_LE(idle.switches - asleep.switches, 1u);

    ASSERT_TRUE(hal->batch(1, 10 * kMs, 0).isOk());
    ASSERT_TRUE(hal->activate(1, true).isOk());
    ASSERT_GE(read_at_least(*reader, 3).size(), 3u);
    EXPECT_GE(task_status(pump).switches - idle.switches, 3u) << "not the pump's thread";
}

}  // namespace
}  // namespace qelvo::testing
