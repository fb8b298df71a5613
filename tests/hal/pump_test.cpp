// The pump as a reader in the framework's role sees it: batch order, activation changes,
// queue replacement, one pump thread, and a clean teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "hal_test_support.h"

namespace qelvo::testing {
namespace {

using namespace std::chrono_literals;
using ::aidl::android::hardware::sensors::SensorType;

std::optional<EventQueueReader> make_reader(size_t capacity = 512) {
    return EventQueueReader::create(capacity);
}

SensorType type_of(int32_t handle) {
    switch (handle) {
        case 1:
            return SensorType::ACCELEROMETER;
        case 2:
            return SensorType::GYROSCOPE;
        case 3:
            return SensorType::MAGNETIC_FIELD;
        case 4:
            return SensorType::GRAVITY;
        case 5:
            return SensorType::LINEAR_ACCELERATION;
        case 6:
            return SensorType::ROTATION_VECTOR;
        case 7:
            return SensorType::GAME_ROTATION_VECTOR;
        case 8:
            return SensorType::LIGHT;
        default:
            return SensorType::META_DATA;
    }
}

TEST(Pump, BatchesFollowTheSensorOrderNotTheEnabledSet) {
    const struct {
        std::vector<int32_t> activate;  // in this order, before initialize
        std::vector<int32_t> batch;
    } cases[] = {
        {{8, 7, 6, 5, 4, 3, 2, 1}, {1, 4, 5, 2, 3, 6, 7, 8}},
        {{8, 2, 6}, {2, 6, 8}},
        {{99, 3}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.activate));
        auto hal = make_hal();
        auto reader = make_reader();
        ASSERT_TRUE(reader);
        // Enabled before initialize: streams as soon as the pump runs.
        for (int32_t h : c.activate) ASSERT_TRUE(hal->activate(h, true).isOk());
        ASSERT_TRUE(initialize(*hal, *reader).isOk());

        const size_t n = c.batch.size();
        const auto events = read_at_least(*reader, 3 * n);
        ASSERT_GE(events.size(), 3 * n);
        ASSERT_EQ(events.size() % n, 0u) << "batches are committed whole";
        for (size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            EXPECT_EQ(e.sensorHandle, c.batch[i % n]) << "event " << i;
            EXPECT_EQ(e.sensorType, type_of(e.sensorHandle)) << "event " << i;
            if (i > 0) {
                EXPECT_GE(e.timestamp, events[i - 1].timestamp) << "event " << i;
            }
        }
    }
}

TEST(Pump, ActivationChangesTakeEffectAtTheNextCycle) {
    auto hal = make_hal();
    auto reader = make_reader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(hal->activate(1, true).isOk());
    ASSERT_TRUE(initialize(*hal, *reader).isOk());
    ASSERT_FALSE(read_at_least(*reader, 1).empty());

    // Every change below precedes enabling 8, so from the first event of 8 on only 8 streams:
    // 1 is disabled, and 4, enabled twice and disabled once, is held once by the set.
    ASSERT_TRUE(hal->activate(1, false).isOk());
    ASSERT_TRUE(hal->activate(4, true).isOk());
    ASSERT_TRUE(hal->activate(4, true).isOk());
    ASSERT_TRUE(hal->activate(4, false).isOk());
    ASSERT_TRUE(hal->activate(8, true).isOk());

    std::vector<Event> seen;
    bool found = false;
    for (int round = 0; round < 100 && !found; ++round) {
        const auto events = read_at_least(*reader, 1);
        ASSERT_FALSE(events.empty());
        for (const Event& e : events) {
            if (found) {
                EXPECT_EQ(e.sensorHandle, 8);
            } else if (e.sensorHandle == 8) {
                found = true;
            }
        }
        if (found) {
            // A few more cycles: handle 8 alone.
            for (const Event& e : read_at_least(*reader, 3)) EXPECT_EQ(e.sensorHandle, 8);
        }
    }
    EXPECT_TRUE(found);
}

TEST(Pump, UnknownHandleStreamsNothing) {
    auto hal = make_hal();
    auto reader = make_reader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(hal->activate(99, true).isOk());
    ASSERT_TRUE(initialize(*hal, *reader).isOk());
    // Over a dozen cycles: no wake, no write.
    EXPECT_FALSE(reader->wait_for_events(250ms));
    EXPECT_EQ(reader->write_counter()->load(), 0u);
}

TEST(Pump, SecondInitializeMovesTheStreamToTheNewQueue) {
    auto hal = make_hal();
    auto first = make_reader();
    auto second = make_reader();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(initialize(*hal, *first).isOk());

    // Counters the new queue must not keep.
    second->read_counter()->store(480);
    second->write_counter()->store(480);
    ASSERT_TRUE(initialize(*hal, *second).isOk());  // nothing enabled: nothing written yet
    EXPECT_EQ(second->read_counter()->load(), 0u);
    EXPECT_EQ(second->write_counter()->load(), 0u);

    ASSERT_TRUE(hal->activate(2, true).isOk());
    ASSERT_TRUE(hal->flush(5).isOk());
    const auto events = read_at_least(*second, 4);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].sensorType, SensorType::META_DATA);  // the flush went to the new queue
    EXPECT_EQ(events[0].sensorHandle, 5);
    EXPECT_EQ(first->write_counter()->load(), 0u) << "the replaced queue receives nothing";
}

// Many binder threads at once, against the running pump: concurrent initialize calls start
// one thread and never meet a write into the queue they replace; flush and pump writes never
// overlap (every record read back is whole, every counter consistent); destruction stops and
// joins the pump.
TEST(PumpConcurrency, ConcurrentCallersAgainstTheRunningPump) {
    const size_t threads_before = thread_count();
    {
        auto hal = make_hal();
        for (int32_t h = 1; h <= 8; ++h) ASSERT_TRUE(hal->activate(h, true).isOk());
        std::vector<EventQueueReader> readers;
        for (int i = 0; i < 8; ++i) {
            auto r = make_reader();
            ASSERT_TRUE(r);
            readers.push_back(std::move(*r));
        }
        std::atomic<bool> initializing{true};
        std::thread background_flusher([&] {
            while (initializing.load()) EXPECT_TRUE(hal->flush(1000).isOk());
        });
        std::vector<std::thread> callers;
        for (auto& r : readers) {
            callers.emplace_back([&hal, &r] {
                for (int round = 0; round < 20; ++round) EXPECT_TRUE(initialize(*hal, r).isOk());
            });
        }
        for (auto& t : callers) t.join();
        initializing.store(false);
        background_flusher.join();
        EXPECT_EQ(thread_count(), threads_before + 1) << "one pump thread";

        // A queue of our own, drained while flush and activate race the pump.
        auto reader = make_reader(64);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(initialize(*hal, *reader).isOk());
        std::atomic<bool> stop{false};
        std::atomic<size_t> markers{0};
        std::atomic<size_t> samples{0};
        std::thread drainer([&] {
            std::vector<Event> chunk(64);
            while (!stop.load()) {
                reader->wait_for_events(20ms);
                const auto got = reader->read(chunk);
                ASSERT_TRUE(got) << "counters left inconsistent";
                for (size_t i = 0; i < *got; ++i) {
                    const Event& e = chunk[i];
                    if (e.sensorType == SensorType::META_DATA) {
                        ++markers;
                        EXPECT_EQ(e.payload.getTag(), Payload::meta);
                        EXPECT_GE(e.sensorHandle, 1000);
                        EXPECT_LT(e.sensorHandle, 1007);
                    } else {
                        ++samples;
                        EXPECT_EQ(e.sensorType, type_of(e.sensorHandle));
                    }
                }
            }
        });
        std::thread flusher([&] {
            for (int i = 0; i < 400; ++i) EXPECT_TRUE(hal->flush(1000 + i % 7).isOk());
        });
        std::thread toggler([&] {
            for (int i = 0; i < 400; ++i) EXPECT_TRUE(hal->activate(3, i % 2 == 0).isOk());
        });
        flusher.join();
        toggler.join();
        // A few pump batches after the storm, then stop draining.
        const size_t target = samples.load() + 24;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (samples.load() < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);  // polls a deadline
        }
        stop.store(true);
        drainer.join();
        EXPECT_GT(markers.load(), 0u);
        EXPECT_GE(samples.load(), target);
    }
    EXPECT_EQ(thread_count(), threads_before) << "the destructor joined the pump";
}

}  // namespace
}  // namespace qelvo::testing
