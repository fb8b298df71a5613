// The pump playing a scenario: its cycles allocate nothing, a hand-over included, and every
// cycle's values are the source's sample at cycle_time(the first event's timestamp, the start);
// switched back, the hand-held model's values again, with t read as the hand-held model always
// read it.
#include <gtest/gtest.h>

#include <android/binder_interface_utils.h>

#include <array>
#include <set>

#include "engine/event_batch.h"
#include "engine/motion_model.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"
#include "hal/boottime_clock.h"
#include "hal/internal/default_mode.h"
#include "hal/hal_clocks.h"
#include "hal/qelvo_sensors.h"
#include "tests/support/allocation_counter.h"
#include "transport/event_queue_reader.h"
#include "transport/monotonic_clock.h"

namespace qelvo::testing {
namespace {

using Event = QelvoSensors::Event;
using Payload = Event::EventPayload;

constexpr const char* kNoisyWalk = R"({"seed": 77, "loop": true,
  "noise": {"accelerometer": {"white_sd": 0.05, "bias_walk_sd": 0.01, "quantise": true},
            "gyroscope": {"white_sd": 0.002, "bias": [0.01, 0, 0]},
            "magnetometer": {"white_sd": 0.4}, "light": {"white_sd": 3}},
  "timeline": [{"type": "walk", "duration_s": 3}, {"type": "shake", "duration_s": 2}]})";

std::shared_ptr<const scenario::Scenario> parsed(const char* text) {
    auto result = scenario::parse_scenario(text);
    if (!result) {
        ADD_FAILURE() << result.error().message;
        return nullptr;
    }
    return *result;
}

// A scenario source warmed at `t`, as the control interface hands one over.
std::unique_ptr<MotionSource> warmed(std::shared_ptr<const scenario::Scenario> s, double t) {
    auto source = std::make_unique<scenario::ScenarioSource>(s, s->seed.value_or(1));
    (void)source->sample(t);
    return source;
}

// Single cycles of the default mode without its thread: the queue is attached directly and
// initialize() is never called, so no pump thread starts.
struct Pump {
    std::shared_ptr<QelvoSensors> hal;
    std::optional<EventQueueReader> reader = EventQueueReader::create(64);
    DefaultMode& mode;
    DefaultMode::Cycle cycle;  // carried from one cycle to the next, as the thread does

    explicit Pump(HalClocks clocks = {})
        : hal(::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(5489u), HalMode::kDefault,
                                                       5489u, clocks)),
          mode(dynamic_cast<DefaultMode&>(hal->running_mode())) {
        hal->event_outlet().attach(reader->descriptor());
        for (int32_t h = 1; h <= 8; ++h) (void)hal->activate(h, true);
        cycle.start_ns = monotonic_now_ns() - 100'000'000'000;  // t near 100 s
    }
    void run_cycle() { mode.run_cycle(cycle); }
    std::vector<Event> run_and_read() {
        run_cycle();
        std::vector<Event> events(16);
        events.resize(reader->read(events).value_or(0));
        return events;
    }
};

TEST(MotionHandover, PumpCyclesAllocateNothingAcrossASwitch) {
    Pump pump;
    (void)pump.run_and_read();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Built, warmed and installed off the pump, as the control interface does it.
        pump.hal->install_source(warmed(parsed(kNoisyWalk), 100.0), {"scenario:x", 77, {}});
        testing::start_counting_allocations();
        for (int i = 0; i < 50; ++i) {
            pump.run_cycle();
            pump.reader->read_counter()->store(pump.reader->write_counter()->load());
        }
        const testing::AllocationCounts counts = testing::stop_counting_allocations();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(pump.hal->source_info().name, "scenario:x");
    }
}

TEST(MotionHandover, ScenarioCycleIsSampledAtItsFirstEventsTime) {
    Pump pump;
    auto scenario = parsed(kNoisyWalk);
    pump.hal->install_source(warmed(scenario, 100.0), {"scenario:x", 77, scenario});
    scenario::ScenarioSource twin(scenario, 77);
    for (int i = 0; i < 20; ++i) {
        const std::vector<Event> events = pump.run_and_read();
        ASSERT_EQ(events.size(), 8u);
        ASSERT_EQ(events[0].sensorHandle, 1);
        const MotionSample s = twin.sample(cycle_time(events[0].timestamp, pump.cycle.start_ns));
        const auto& accel = events[0].payload.get<Payload::vec3>();
        EXPECT_EQ((std::array<float, 3>{accel.x, accel.y, accel.z}), s.accel);
        const auto& light = events[7].payload.get<Payload::scalar>();
        EXPECT_EQ(light, s.light_lux);
    }
    // Back to the hand-held model (its values: HandheldValuesReturnAfterASwitchBack).
    pump.hal->install_handheld();
    const std::vector<Event> events = pump.run_and_read();
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(pump.hal->source_info().seed, 5489u);
}

// A monotonic clock that stands still until the test moves it: a whole cycle then reads one
// instant, so the t it samples at is known exactly.
int64_t held_clock_ns = 0;
int64_t read_held_clock() { return held_clock_ns; }

// The device's own model at t = (the clock - the pump's start), all eight sensors stamped with
// the clock: what a default-mode cycle of the hand-held model writes.
std::vector<Event> handheld_cycle(const DeviceParams& params, int64_t start_ns, int64_t now_ns) {
    const MotionSample sample =
        compute_motion_sample(params, static_cast<double>(now_ns - start_ns) / 1e9);
    EventBatch batch;
    build_event_batch(
        sample, std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}, [now_ns] { return now_ns; }, batch);
    return {batch.events().begin(), batch.events().end()};
}

// After a scenario, install_handheld() brings back the device's own model: the events are the
// hand-held values at the t the pump counts from its start, not the scenario's.
TEST(MotionHandover, HandheldValuesReturnAfterASwitchBack) {
    constexpr int64_t kCycleNs = 20'000'000;
    held_clock_ns = 1000'000'000'000;
    Pump pump(HalClocks{read_held_clock, boottime_now_ns});
    pump.cycle.start_ns = held_clock_ns - 100'000'000'000;  // t near 100 s
    const DeviceParams& params = pump.hal->device_params();
    auto scenario = parsed(kNoisyWalk);
    pump.hal->install_source(warmed(scenario, 100.0), {"scenario:x", 77, scenario});
    for (int i = 0; i < 5; ++i) {
        held_clock_ns += kCycleNs;
        const std::vector<Event> events = pump.run_and_read();
        ASSERT_EQ(events.size(), 8u);
        EXPECT_FALSE(events == handheld_cycle(params, pump.cycle.start_ns, held_clock_ns))
            << "the scenario plays values of its own";
    }
    pump.hal->install_handheld();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        held_clock_ns += kCycleNs;
        const std::vector<Event> events = pump.run_and_read();
        const std::vector<Event> expected =
            handheld_cycle(params, pump.cycle.start_ns, held_clock_ns);
        ASSERT_EQ(events.size(), expected.size());
        for (size_t k = 0; k < events.size(); ++k) {
            EXPECT_TRUE(events[k] == expected[k]) << "sensor " << expected[k].sensorHandle;
        }
    }
    EXPECT_EQ(pump.hal->source_info().name, "handheld");
    EXPECT_EQ(pump.hal->source_info().seed, 5489u);
}

// How a cycle takes t belongs to the source installed: the hand-held model reads the clock for
// t before it stamps its events, every other source samples at its first event's stamp. A clock
// that moves 10 ms at every reading tells the two apart: the values of a cycle are those of the
// one reading or of the next.
int64_t stepping_clock_ns = 0;
int64_t read_stepping_clock() { return stepping_clock_ns += 10'000'000; }

TEST(MotionHandover, EachSourceTakesTheCyclesTimeItsOwnWay) {
    stepping_clock_ns = 1000'000'000'000;
    Pump pump(HalClocks{read_stepping_clock, boottime_now_ns});
    pump.cycle.start_ns = stepping_clock_ns - 100'000'000'000;  // t near 100 s
    const int64_t start = pump.cycle.start_ns;
    const DeviceParams& params = pump.hal->device_params();
    auto scenario = parsed(kNoisyWalk);
    scenario::ScenarioSource twin(scenario, 77);
    const struct {
        const char* what;
        bool scenario;  // install the scenario (else the hand-held model) before the cycle
        bool t_from_first_event;
    } cases[] = {
        {"hand-held, from the start", false, false},
        {"scenario", true, true},
        {"hand-held, after a scenario", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.scenario) {
            pump.hal->install_source(warmed(scenario, 100.0), {"scenario:x", 77, scenario});
        } else if (pump.hal->source_info().name != "handheld") {
            pump.hal->install_handheld();
        }
        const std::vector<Event> events = pump.run_and_read();
        ASSERT_EQ(events.size(), 8u);
        const int64_t t_reading =
            c.t_from_first_event ? events[0].timestamp : events[0].timestamp - 10'000'000;
        const double t = cycle_time(t_reading, start);
        const MotionSample sample = c.scenario ? twin.sample(t) : compute_motion_sample(params, t);
        int64_t stamp = events[0].timestamp - 10'000'000;
        EventBatch expected;
        build_event_batch(
            sample, std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8},
            [&stamp] { return stamp += 10'000'000; }, expected);
        for (size_t k = 0; k < events.size(); ++k) {
            EXPECT_TRUE(events[k] == expected.events()[k]) << "sensor " << events[k].sensorHandle;
        }
    }
}

}  // namespace
}  // namespace qelvo::testing
