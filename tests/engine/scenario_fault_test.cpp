// A scenario's faults: what the parser accepts and refuses, and what each kind does to a sensor's
// samples (faults.h), deterministically and without touching other sensors.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scenario/fault_parse.h"
#include "engine/scenario/faults.h"
#include "tests/engine/scenario_fixture.h"
#include "tests/support/allocation_counter.h"

namespace qelvo::testing {

using namespace ::qelvo::scenario;
namespace {

std::string WithFaults(const std::string& faults) {
    return "{\"timeline\": [{\"type\": \"hold\"}],\n\"faults\": [\n" + faults + "]}";
}

std::string ErrorOf(const std::string& text) {
    ScenarioResult r = parse_scenario(text);
    return r ? "accepted" : r.error().message;
}

// On a parse failure ParseOrFail has already recorded the failure. The empty vector then makes the
// following size ASSERT stop the test before any element is read.
std::vector<Fault> FaultsOf(const std::string& faults) {
    const auto sc = ParseOrFail(WithFaults(faults));
    return sc ? sc->faults : std::vector<Fault>{};
}

TEST(ScenarioFaults, EveryKindIsReadWithItsKeys) {
    const std::vector<Fault> f = FaultsOf(R"(
        {"sensor": 1, "kind": "dropout", "from_s": 1, "duration_s": 2},
        {"sensor": 2, "kind": "stuck", "from_s": 0},
        {"sensor": 3, "kind": "saturate", "from_s": 1, "duration_s": 1, "level": 0.5, "pinned": true},
        {"sensor": 4, "kind": "spike", "from_s": 1, "rate_hz": 3, "magnitude": 20},
        {"sensor": 5, "kind": "bias_step", "from_s": 1, "bias": [1, -2, 3]},
        {"sensor": 6, "kind": "bias_step", "from_s": 1, "bias": 7},
        {"sensor": 7, "kind": "timestamp_jump", "from_s": 1, "jump_ms": 250},
        {"sensor": 2147483647, "kind": "disconnect", "from_s": 4, "duration_s": 1},
        {"sensor": 13, "kind": "binary_proximity", "from_s": 2, "duration_s": 3, "flicker_hz": 5},
        {"sensor": 20, "kind": "connect", "from_s": 2})");
    // Ten faults in, ten out, in document order, so f[i] is the i-th entry.
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[0].kind, FaultKind::dropout);
    EXPECT_EQ(f[0].duration_s, 2.0);
    // The stuck entry gives no duration_s, so its window is open-ended, with infinite duration.
    EXPECT_TRUE(std::isinf(f[1].duration_s));
    EXPECT_EQ(f[2].level, 0.5);
    EXPECT_TRUE(f[2].pinned);
    EXPECT_EQ(f[3].rate_hz, 3.0);
    EXPECT_EQ(f[3].magnitude, 20.0);
    EXPECT_EQ(f[4].bias, (std::array<double, 3>{1, -2, 3}));
    // A scalar bias is copied to all three axes: 7 becomes {7, 7, 7}.
    EXPECT_EQ(f[5].bias, (std::array<double, 3>{7, 7, 7}));
    EXPECT_EQ(f[6].jump_ms, 250.0);
    // The largest int32 is accepted as a handle. The refusal cases reject 2147483648.
    EXPECT_EQ(f[7].sensor, 2147483647);
    EXPECT_EQ(f[8].flicker_hz, 5.0);
    EXPECT_EQ(f[9].kind, FaultKind::connect);
    // fault_kind_name gives back the same text the kind was parsed from.
    EXPECT_EQ(std::string(fault_kind_name(f[9].kind)), "connect");
    // saturate's level defaults to the whole range.
    EXPECT_EQ(FaultsOf(R"({"sensor": 1, "kind": "saturate", "from_s": 0})").at(0).level, 1.0);
}

TEST(ScenarioFaults, RefusalsNameLineAndKey) {
    std::string many;
    // i runs from 0 to kMaxFaults inclusive, so the list is one entry past the limit.
    for (size_t i = 0; i <= kMaxFaults; ++i)
        many += std::string(i ? "," : "") + R"({"sensor": 1, "kind": "dropout", "from_s": 0})";
    const struct {
        const char* name;
        std::string doc;
        std::string want;
    } kCases[] = {
        {"not a list", "{\"timeline\": [{\"type\": \"hold\"}],\n\"faults\": {}}",
         "line 2, faults: must be an array"},
        {"too many", WithFaults(many), "line 2, faults: has more than 64 faults"},
        {"entry not an object", WithFaults("3"), "line 3, faults[0]: must be an object"},
        {"unknown kind", WithFaults(R"({"sensor": 1, "kind": "melt", "from_s": 0})"),
         "line 3, faults[0].kind: unknown fault kind \"melt\""},
        {"no kind", WithFaults(R"({"sensor": 1, "from_s": 0})"), "line 3, faults[0].kind: missing"},
        {"unknown key", WithFaults(R"({"sensor": 1, "kind": "dropout", "from_s": 0, "level": 1})"),
         "line 3, faults[0].level: unknown key"},
        {"another kind's key",
         WithFaults(
             R"({"sensor": 1, "kind": "spike", "from_s": 0, "rate_hz": 1, "magnitude": 1, "bias": 1})"),
         "line 3, faults[0].bias: unknown key"},
        {"connect has no keys of its own",
         WithFaults(R"({"sensor": 20, "kind": "connect", "from_s": 0, "level": 1})"),
         "line 3, faults[0].level: unknown key"},
        {"no sensor", WithFaults(R"({"kind": "dropout", "from_s": 0})"),
         "line 3, faults[0].sensor: missing"},
        {"handle 0", WithFaults(R"({"sensor": 0, "kind": "dropout", "from_s": 0})"),
         "line 3, faults[0].sensor: must be an integer in [1, 2147483647]"},
        {"handle past int32",
         WithFaults(R"({"sensor": 2147483648, "kind": "dropout", "from_s": 0})"),
         "line 3, faults[0].sensor: must be an integer in [1, 2147483647]"},
        {"fractional handle", WithFaults(R"({"sensor": 1.5, "kind": "dropout", "from_s": 0})"),
         "line 3, faults[0].sensor: must be an integer"},
        {"no start", WithFaults(R"({"sensor": 1, "kind": "dropout"})"),
         "line 3, faults[0].from_s: missing"},
        {"negative start", WithFaults(R"({"sensor": 1, "kind": "dropout", "from_s": -1})"),
         "line 3, faults[0].from_s: must lie in"},
        {"zero duration",
         WithFaults("{\"sensor\": 1, \"kind\": \"dropout\", \"from_s\": 0,\n\"duration_s\": 0}"),
         "line 4, faults[0].duration_s: must be more than 0"},
        {"level 0", WithFaults(R"({"sensor": 1, "kind": "saturate", "from_s": 0, "level": 0})"),
         "line 3, faults[0].level: must be more than 0"},
        {"level past 1",
         WithFaults(R"({"sensor": 1, "kind": "saturate", "from_s": 0, "level": 1.5})"),
         "line 3, faults[0].level: must lie in [0.0, 1.0]"},
        {"pinned not a boolean",
         WithFaults(R"({"sensor": 1, "kind": "saturate", "from_s": 0, "pinned": 1})"),
         "line 3, faults[0].pinned: must be true or false"},
        {"spike without magnitude",
         WithFaults(R"({"sensor": 1, "kind": "spike", "from_s": 0, "rate_hz": 1})"),
         "line 3, faults[0].magnitude: missing"},
        {"spike rate 0",
         WithFaults(R"({"sensor": 1, "kind": "spike", "from_s": 0, "rate_hz": 0, "magnitude": 1})"),
         "line 3, faults[0].rate_hz: must be more than 0"},
        {"bias of two axes",
         WithFaults(R"({"sensor": 1, "kind": "bias_step", "from_s": 0, "bias": [1, 2]})"),
         "line 3, faults[0].bias: must be a number or [x, y, z]"},
        {"bias axis not a number",
         WithFaults(R"({"sensor": 1, "kind": "bias_step", "from_s": 0, "bias": [1, "a", 2]})"),
         "line 3, faults[0].bias[1]: must be a number"},
        {"backward jump",
         WithFaults(R"({"sensor": 1, "kind": "timestamp_jump", "from_s": 0, "jump_ms": -5})"),
         "line 3, faults[0].jump_ms: must lie in"},
        {"flicker missing",
         WithFaults(R"({"sensor": 13, "kind": "binary_proximity", "from_s": 0})"),
         "line 3, faults[0].flicker_hz: missing"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string got = ErrorOf(c.doc);
        // rfind(want, 0) == 0 is a prefix test. That is why cases such as "must lie in" need not
        // spell out the range that follows.
        EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    }
}

constexpr FaultRange kRange{-10.0, 10.0};

// Each kind's effect on a sensor reading {1, 2, 3} at t.
// A dynamic sensor's connection is a level: a disconnect window wins, else a connect window
// connects, else the scenario leaves it alone. The edges are where it may change next.
TEST(ScenarioFaults, ConnectionIsTheLevelOfItsWindows) {
    // Sensor 20 has a connect from 2 s with no end and a disconnect over [3, 4). Sensor 22 has two
    // overlapping connect windows, [1, 2) and [1.5, 3), plus a dropout.
    const std::vector<Fault> f = FaultsOf(R"(
        {"sensor": 20, "kind": "connect", "from_s": 2},
        {"sensor": 20, "kind": "disconnect", "from_s": 3, "duration_s": 1},
        {"sensor": 21, "kind": "disconnect", "from_s": 1, "duration_s": 1},
        {"sensor": 22, "kind": "connect", "from_s": 1, "duration_s": 1},
        {"sensor": 22, "kind": "connect", "from_s": 1.5, "duration_s": 1.5},
        {"sensor": 22, "kind": "dropout", "from_s": 5, "duration_s": 1})");
    ASSERT_EQ(f.size(), 6u);
    // nullopt means no connect or disconnect window covers t, so the scenario does not set the
    // connection.
    constexpr std::optional<bool> kFree = std::nullopt;
    const struct {
        int32_t handle;
        double t;
        std::optional<bool> connection;
        std::optional<double> next_edge;
    } kCases[] = {
        {20, 0.0, kFree, 2.0},      {20, 1.999, kFree, 2.0}, {20, 2.0, true, 3.0},
        {20, 2.999, true, 3.0},     {20, 3.0, false, 4.0},   {20, 3.999, false, 4.0},
        {20, 4.0, true, std::nullopt},  // plugged again after the glitch, for good
        {20, 1e6, true, std::nullopt},  {21, 0.5, kFree, 1.0}, {21, 1.0, false, 2.0},
        {21, 2.0, kFree, std::nullopt}, {22, 1.2, true, 1.5},  {22, 2.5, true, 3.0},
        {22, 3.0, kFree, std::nullopt},  // a dropout window is no edge
        {7, 2.5, kFree, std::nullopt},  // another sensor's windows do not reach it
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("sensor " + std::to_string(c.handle) + " at " + std::to_string(c.t));
        EXPECT_EQ(scenario_connection(f, c.handle, c.t), c.connection);
        // An edge is the next start or end of a connect or disconnect window, even one that leaves
        // the level unchanged. For sensor 22 at 1.2 s the next edge is 1.5, where the second
        // connect opens while the level stays true.
        EXPECT_EQ(next_connection_edge(f, c.handle, c.t), c.next_edge);
    }
    // A connect window changes no sample.
    EXPECT_FALSE(dropped(f, 20, 2.5));
    EXPECT_FALSE(disconnected(f, 20, 2.5));
    std::array<float, 3> v = {1, 2, 3};
    // The arguments are faults, seed, handle, range, sampling period and time, with v changed in
    // place.
    apply_faults(f, 1, 20, kRange, 0.01, 2.5, v);
    EXPECT_EQ(v, (std::array<float, 3>{1, 2, 3}));
}

TEST(ScenarioFaults, EachKindActsInItsWindowOnly) {
    // Windows are half-open, [from_s, from_s + duration_s). Sensor 2 has two stuck windows, [1.5,
    // 2.5) and [2, 3), and sensor 6 has a bounded jump and then an open one.
    const std::vector<Fault> f = FaultsOf(R"(
        {"sensor": 1, "kind": "dropout", "from_s": 1, "duration_s": 1},
        {"sensor": 2, "kind": "stuck", "from_s": 1.5, "duration_s": 1},
        {"sensor": 3, "kind": "saturate", "from_s": 1, "duration_s": 1, "level": 0.15},
        {"sensor": 4, "kind": "saturate", "from_s": 1, "duration_s": 1, "level": 0.5, "pinned": true},
        {"sensor": 5, "kind": "bias_step", "from_s": 1, "duration_s": 1, "bias": [1, -2, 3]},
        {"sensor": 6, "kind": "timestamp_jump", "from_s": 1, "duration_s": 1, "jump_ms": 250.5},
        {"sensor": 6, "kind": "timestamp_jump", "from_s": 3, "jump_ms": 1000},
        {"sensor": 7, "kind": "disconnect", "from_s": 1, "duration_s": 1},
        {"sensor": 8, "kind": "binary_proximity", "from_s": 1, "duration_s": 1, "flicker_hz": 4},
        {"sensor": 2, "kind": "stuck", "from_s": 2, "duration_s": 1})");
    ASSERT_EQ(f.size(), 10u);
    const struct {
        int32_t handle;
        double t;
        bool dropped, disconnected;
        double hold;
        int64_t offset_ns;
        std::array<float, 3> values;
    } kCases[] = {
        {1, 0.999, false, false, 0.999, 0, {1, 2, 3}},
        {1, 1.0, true, false, 1.0, 0, {1, 2, 3}},
        {1, 2.0, false, false, 2.0, 0, {1, 2, 3}},
        {2, 1.4, false, false, 1.4, 0, {1, 2, 3}},
        {2, 2.25, false, false, 1.5, 0, {1, 2, 3}},
        {2, 2.5, false, false, 2.0, 0, {1, 2, 3}},  // overlapping: the earlier start holds
        {2, 3.0, false, false, 3.0, 0, {1, 2, 3}},
        {3, 1.5, false, false, 1.5, 0, {1, 1.5, 1.5}},
        {3, 0.5, false, false, 0.5, 0, {1, 2, 3}},
        {4, 1.5, false, false, 1.5, 0, {5, 5, 5}},
        {5, 1.5, false, false, 1.5, 0, {2, 0, 6}},
        {5, 2.0, false, false, 2.0, 0, {1, 2, 3}},
        {6, 0.5, false, false, 0.5, 0, {1, 2, 3}},
        {6, 1.0, false, false, 1.0, 250'500'000, {1, 2, 3}},
        {6, 2.5, false, false, 2.5, 250'500'000, {1, 2, 3}},  // a step forward stays
        {6, 3.0, false, false, 3.0, 1'250'500'000, {1, 2, 3}},
        {7, 1.5, false, true, 1.5, 0, {1, 2, 3}},
        {7, 2.5, false, false, 2.5, 0, {1, 2, 3}},
        {8, 1.1, false, false, 1.1, 0, {0, 2, 3}},   // near in the first quarter second
        {8, 1.3, false, false, 1.3, 0, {10, 2, 3}},  // far in the second
        {8, 1.55, false, false, 1.55, 0, {0, 2, 3}},
        {8, 2.1, false, false, 2.1, 0, {1, 2, 3}},
    };
    // Each query is checked on its own, so a case shows which query a kind affects: the disconnect
    // changes only disconnected(), and the jump changes only the offset.
    for (const auto& c : kCases) {
        SCOPED_TRACE("sensor " + std::to_string(c.handle) + " at " + std::to_string(c.t));
        EXPECT_EQ(dropped(f, c.handle, c.t), c.dropped);
        EXPECT_EQ(disconnected(f, c.handle, c.t), c.disconnected);
        EXPECT_EQ(hold_instant(f, c.handle, c.t), c.hold);
        EXPECT_EQ(timestamp_offset_ns(f, c.handle, c.t), c.offset_ns);
        std::array<float, 3> v = {1, 2, 3};
        apply_faults(f, 1, c.handle, kRange, 0.01, c.t, v);
        EXPECT_EQ(v, c.values);
    }
    // Pinned keeps the sign; a sensor reading no negative values pins at its upper limit.
    std::array<float, 3> v = {-1, 0, 1};
    apply_faults(f, 1, 4, kRange, 0.01, 1.5, v);
    EXPECT_EQ(v, (std::array<float, 3>{-5, 5, 5}));
    v = {-1, 0, 1};
    // With a lower limit of 0 there is no negative side, so every axis pins at 0.5 × 10 = 5.
    apply_faults(f, 1, 4, FaultRange{0, 10}, 0.01, 1.5, v);
    EXPECT_EQ(v, (std::array<float, 3>{5, 5, 5}));
    // The active set: faults by index, for all sensors or one.
    EXPECT_EQ(active_faults(f, 1.5), 0b110111111u);
    // At 3.5 s only index 6 is active for sensor 6. Index 5's window ended at 2 s, even though its
    // offset still applies.
    EXPECT_EQ(active_faults(f, 6, 3.5), 0b001000000u);
    EXPECT_EQ(active_faults(f, 2, 0.5), 0u);
}

// The outliers of one spike fault over a run of samples.
std::vector<double> Outliers(const std::vector<Fault>& f, uint32_t seed, int32_t handle) {
    // The run is 10,000 samples at 10 ms, from 0 to 99.99 s. A sample counts as an outlier when
    // any axis moved from zero.
    std::vector<double> at;
    for (int k = 0; k < 10000; ++k) {
        const double t = k * 0.01;
        std::array<float, 3> v = {0, 0, 0};
        apply_faults(f, seed, handle, kRange, 0.01, t, v);
        if (v != std::array<float, 3>{0, 0, 0}) {
            // Every outlier is ±magnitude on all three axes.
            for (const float x : v) EXPECT_EQ(std::fabs(x), 4.0f);
            at.push_back(t);
        }
    }
    return at;
}

TEST(ScenarioFaults, SpikesAreSeededPoissonAndOnTheirOwnSensor) {
    const auto one =
        FaultsOf(R"({"sensor": 1, "kind": "spike", "from_s": 0, "rate_hz": 2, "magnitude": 4})");
    // Seed 7, sensor 1.
    const std::vector<double> a = Outliers(one, 7, 1);
    // About rate × time (1 - e^-0.02 of 10000 samples, 198): a wide band, never exact.
    EXPECT_GT(a.size(), 130u);
    EXPECT_LT(a.size(), 270u);
    EXPECT_EQ(Outliers(one, 7, 1), a);         // a function of (faults, seed, t)
    EXPECT_NE(Outliers(one, 8, 1), a);         // the seed changes them
    EXPECT_TRUE(Outliers(one, 7, 2).empty());  // another sensor takes none
    // Another sensor's spike fault, before it in the list, changes none of sensor 1's outliers.
    const auto two =
        FaultsOf(R"({"sensor": 2, "kind": "spike", "from_s": 0, "rate_hz": 50, "magnitude": 4},
        {"sensor": 1, "kind": "spike", "from_s": 0, "rate_hz": 2, "magnitude": 4})");
    // In both lists the sensor 1 spike is at index 1. Matching outliers show they do not depend on
    // the kind or rate of the fault before it.
    EXPECT_EQ(Outliers(two, 7, 1),
              Outliers(FaultsOf(R"({"sensor": 9, "kind": "dropout", "from_s": 0},
        {"sensor": 1, "kind": "spike", "from_s": 0, "rate_hz": 2, "magnitude": 4})"),
                       7, 1));
    // Sensor 2's own spike fault, at 50 Hz, still gives outliers on sensor 2.
    EXPECT_FALSE(Outliers(two, 7, 2).empty());
    // Without a sampling period there are none.
    std::array<float, 3> v = {0, 0, 0};
    // v is not reset between calls, so a single outlier anywhere in the 1000 calls would leave it
    // nonzero.
    for (int k = 0; k < 1000; ++k) apply_faults(one, 7, 1, kRange, 0.0, k * 0.01, v);
    EXPECT_EQ(v, (std::array<float, 3>{0, 0, 0}));
}

TEST(ScenarioFaults, QueriesAllocateNothing) {
    const std::vector<Fault> f = FaultsOf(R"(
        {"sensor": 1, "kind": "spike", "from_s": 0, "rate_hz": 50, "magnitude": 4},
        {"sensor": 1, "kind": "saturate", "from_s": 0, "level": 0.5},
        {"sensor": 1, "kind": "stuck", "from_s": 3},
        {"sensor": 1, "kind": "timestamp_jump", "from_s": 1, "jump_ms": 3})");
    std::array<float, 3> v = {1, 2, 3};
    // Adds up every query result and checks it is nonzero afterwards, so the calls inside the
    // counted region are used.
    int64_t sink = 0;
    start_counting_allocations();
    for (int k = 0; k < 500; ++k) {
        const double t = k * 0.01;
        sink += dropped(f, 1, t) + disconnected(f, 1, t) + timestamp_offset_ns(f, 1, t) +
                static_cast<int64_t>(active_faults(f, t) + active_faults(f, 1, t));
        // The time passed is hold_instant's result, so once the stuck fault opens at 3 s every
        // later call is made at t = 3.
        apply_faults(f, 3, 1, kRange, 0.005, hold_instant(f, 1, t), v);
    }
    // No heap allocation from any query or apply_faults over 500 steps, with spike, saturate,
    // stuck and jump faults all active.
    EXPECT_EQ(stop_counting_allocations().allocations, 0u);
    EXPECT_NE(sink, 0);
}

}  // namespace
}  // namespace qelvo::testing
