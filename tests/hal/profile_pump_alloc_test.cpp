// The profile mode's pump allocates nothing: every sensor of the phone at its fastest, steps,
// significant motion, half the sensors batched (held and delivered), and a new source (of
// another seed) taken by the pump, all without a single allocation or free on the pump's step;
// also under a scenario's faults of every kind (the dock's disconnection among them).
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "direct_test_support.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"
#include "profile_test_support.h"
#include "tests/support/allocation_counter.h"

namespace qelvo::testing {
namespace {

TEST(ProfilePump, AllocatesNothing) {
    const auto phone = shipped_profile("phone");
    ASSERT_NE(phone, nullptr);
    ProfileDevice device(phone, std::make_unique<TestWorld>(77));
    // The dock's accelerometer too, once connected.
    for (const profile::ProfileSensor& s : phone->sensors) {
        if (s.dynamic) {
            ASSERT_TRUE(device.mode().set_dynamic_connected(s.name, true).isOk());
        }
    }
    for (const profile::ProfileSensor& s : phone->sensors) {
        const int64_t latency = s.handle % 2 == 1 ? 300 * kMs : 0;
        ASSERT_TRUE(device.hal->batch(s.handle, 0, latency).isOk());
        ASSERT_TRUE(device.hal->activate(s.handle, true).isOk());
    }
    std::array<Event, ProfileMode::kBatchCapacity> buffer{};
    const auto step_to = [&](int64_t ns) {
        g_test_clock = kPumpStart + ns;
        device.mode().run_due(buffer, kPumpStart + ns);
    };
    step_to(10 * kMs);  // the first pass, outside the count
    // Built and handed over off the pump, as the control operations do.
    device.hal->install_source(std::make_unique<TestWorld>(99), SourceInfo{"test", 99, nullptr});

    const uint64_t written_before = device.reader->write_counter()->load();
    start_counting_allocations();
    for (int64_t ns = 13 * kMs; ns < 4 * kSec; ns += 13 * kMs) step_to(ns);
    const AllocationCounts counts = stop_counting_allocations();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    // The steps had work: thousands of events, steps and the one-shot among them.
    EXPECT_GT(device.reader->write_counter()->load() - written_before, 5000u);
    EXPECT_EQ(device.hal->source_info().seed, 99u);
}

// A walk under faults of every kind, stuck readings taken again at their instants among them.
TEST(ProfilePump, AppliesFaultsWithoutAllocating) {
    const auto phone = shipped_profile("phone");
    ASSERT_NE(phone, nullptr);
    ProfileDevice device(phone, std::make_unique<TestWorld>(77));
    // The dock's accelerometer too, once connected.
    for (const profile::ProfileSensor& s : phone->sensors) {
        if (s.dynamic) {
            ASSERT_TRUE(device.mode().set_dynamic_connected(s.name, true).isOk());
        }
    }
    for (const profile::ProfileSensor& s : phone->sensors) {
        if (s.dynamic) {
            ASSERT_TRUE(device.mode().set_dynamic_connected(s.name, true).isOk());
        }
    }
    for (const profile::ProfileSensor& s : phone->sensors) {
        ASSERT_TRUE(device.hal->batch(s.handle, 0, 0).isOk());
        ASSERT_TRUE(device.hal->activate(s.handle, true).isOk());
    }
    auto parsed = scenario::parse_scenario(R"({"seed": 99, "noise": {"pressure": {"white_sd": 0.1}},
      "timeline": [{"type": "walk", "duration_s": 3}, {"type": "hold"}],
      "faults": [
        {"sensor": 1, "kind": "stuck", "from_s": 0.5, "duration_s": 1},
        {"sensor": 2, "kind": "stuck", "from_s": 0.7, "duration_s": 2},
        {"sensor": 13, "kind": "stuck", "from_s": 1, "duration_s": 1},
        {"sensor": 3, "kind": "dropout", "from_s": 0.2, "duration_s": 1},
        {"sensor": 14, "kind": "disconnect", "from_s": 1, "duration_s": 1},
        {"sensor": 20, "kind": "disconnect", "from_s": 1.2, "duration_s": 0.5},
        {"sensor": 4, "kind": "spike", "from_s": 0, "rate_hz": 50, "magnitude": 3},
        {"sensor": 9, "kind": "bias_step", "from_s": 1, "bias": [1, 2, 3]},
        {"sensor": 6, "kind": "saturate", "from_s": 0.1, "level": 0.5, "pinned": true},
        {"sensor": 10, "kind": "timestamp_jump", "from_s": 1.5, "jump_ms": 20},
        {"sensor": 13, "kind": "binary_proximity", "from_s": 2, "flicker_hz": 10}
      ]})",
                                           {});
    ASSERT_TRUE(parsed) << parsed.error().message;
    std::shared_ptr<const scenario::Scenario> faulted = std::move(parsed).value();
    std::array<Event, ProfileMode::kBatchCapacity> buffer{};
    const auto step_to = [&](int64_t ns) {
        g_test_clock = kPumpStart + ns;
        device.mode().run_due(buffer, kPumpStart + ns);
    };
    step_to(10 * kMs);
    device.hal->install_source(std::make_unique<scenario::ScenarioSource>(faulted, 99),
                               scenario_info(faulted, 77, "faulted"));

    const uint64_t written_before = device.reader->write_counter()->load();
    start_counting_allocations();
    for (int64_t ns = 13 * kMs; ns < 4 * kSec; ns += 13 * kMs) step_to(ns);
    const AllocationCounts counts = stop_counting_allocations();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_GT(device.reader->write_counter()->load() - written_before, 5000u);
    EXPECT_EQ(device.hal->source_info().name, "scenario:faulted");
    // The dock went through its window: deactivated by the disconnection, listed again after it.
    std::vector<::aidl::android::hardware::sensors::SensorInfo> list;
    ASSERT_TRUE(device.hal->getSensorsList(&list).isOk());
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto& s) { return s.sensorHandle == 20; }));
    EXPECT_EQ(exception_of(device.hal->flush(20)), EX_ILLEGAL_ARGUMENT);
}

// Direct records are written without allocating either: two sensors on a channel, beside events.
TEST(ProfilePump, WritesDirectRecordsWithoutAllocating) {
    const auto phone = shipped_profile("phone");
    ASSERT_NE(phone, nullptr);
    ProfileDevice device(phone, std::make_unique<TestWorld>(77));
    ASSERT_TRUE(device.hal->activate(3, true).isOk());
    DirectMemory memory(16 * kDirectRecordSize);
    int32_t channel = 0;
    int32_t token = 0;
    ASSERT_TRUE(device.hal->registerDirectChannel(memory.info(), &channel).isOk());
    using RateLevel = ::aidl::android::hardware::sensors::ISensors::RateLevel;
    ASSERT_TRUE(device.hal->configDirectReport(1, channel, RateLevel::FAST, &token).isOk());
    ASSERT_TRUE(device.hal->configDirectReport(2, channel, RateLevel::FAST, &token).isOk());
    std::array<Event, ProfileMode::kBatchCapacity> buffer{};
    const auto step_to = [&](int64_t ns) {
        g_test_clock = kPumpStart + ns;
        device.mode().run_due(buffer, kPumpStart + ns);
    };
    step_to(10 * kMs);
    start_counting_allocations();
    for (int64_t ns = 13 * kMs; ns < 2 * kSec; ns += 13 * kMs) step_to(ns);
    const AllocationCounts counts = stop_counting_allocations();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_GT(memory.written(), 700u);  // 2 s of two sensors at 200 Hz
}

}  // namespace
}  // namespace qelvo::testing
