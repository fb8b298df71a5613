// The profile mode's pump allocates nothing: every sensor of the phone at its fastest, steps,
// significant motion, half the sensors batched (held and delivered), and a new source (of
// another seed) taken by the pump, all without a single allocation or free on the pump's step.
#include <gtest/gtest.h>

#include "direct_test_support.h"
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
