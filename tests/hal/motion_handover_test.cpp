// The pump playing a scenario: its cycles allocate nothing, a hand-over included, and every
// cycle's values are the source's sample at cycle_time(the first event's timestamp, the start).
#include <gtest/gtest.h>

#include <android/binder_interface_utils.h>

#include <array>

#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"
#include "hal/pump_cycle_runner.h"
#include "hal/qelvo_sensors.h"
#include "transport/event_queue_reader.h"
#include "transport/monotonic_clock.h"
#include "tests/support/allocation_counter.h"

namespace qelvo {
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
    if (auto* error = std::get_if<scenario::ScenarioError>(&result)) {
        ADD_FAILURE() << error->message;
        return nullptr;
    }
    return std::get<std::shared_ptr<const scenario::Scenario>>(result);
}

// A scenario source warmed at `t`, as the control interface hands one over.
std::unique_ptr<MotionSource> warmed(std::shared_ptr<const scenario::Scenario> s, double t) {
    auto source = std::make_unique<scenario::ScenarioSource>(s, s->seed.value_or(1));
    (void)source->sample(t);
    return source;
}

struct Pump {
    std::shared_ptr<QelvoSensors> hal = ::ndk::SharedRefBase::make<QelvoSensors>(
        draw_device_params(5489u), HalMode::kDefault, 5489u);
    std::optional<EventQueueReader> reader = EventQueueReader::create(64);
    PumpCycleRunner cycles{*hal, reader->descriptor()};

    Pump() {
        for (int32_t h = 1; h <= 8; ++h) (void)hal->activate(h, true);
        cycles.set_start_ns(monotonic_now_ns() - 100'000'000'000);  // t near 100 s
    }
    std::vector<Event> run_and_read() {
        cycles.run_cycle();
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
        pump.hal->install_source(warmed(parsed(kNoisyWalk), 100.0), {"scenario:x", 77, "", {}});
        test::start_counting_allocations();
        for (int i = 0; i < 50; ++i) {
            pump.cycles.run_cycle();
            pump.reader->read_counter()->store(pump.reader->write_counter()->load());
        }
        const test::AllocationCounts counts = test::stop_counting_allocations();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(pump.hal->source_info().name, "scenario:x");
    }
}

TEST(MotionHandover, ScenarioCycleIsSampledAtItsFirstEventsTime) {
    Pump pump;
    auto scenario = parsed(kNoisyWalk);
    pump.hal->install_source(warmed(scenario, 100.0), {"scenario:x", 77, "", scenario});
    scenario::ScenarioSource twin(scenario, 77);
    for (int i = 0; i < 20; ++i) {
        const std::vector<Event> events = pump.run_and_read();
        ASSERT_EQ(events.size(), 8u);
        ASSERT_EQ(events[0].sensorHandle, 1);
        const MotionSample s = twin.sample(cycle_time(events[0].timestamp, pump.cycles.start_ns()));
        const auto& accel = events[0].payload.get<Payload::vec3>();
        EXPECT_EQ((std::array<float, 3>{accel.x, accel.y, accel.z}), s.accel);
        const auto& light = events[7].payload.get<Payload::scalar>();
        EXPECT_EQ(light, s.light_lux);
    }
    // Back to the hand-held model: its values again, timed as before.
    pump.hal->install_handheld();
    const std::vector<Event> events = pump.run_and_read();
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(pump.hal->source_info().seed, 5489u);
}

}  // namespace
}  // namespace qelvo
