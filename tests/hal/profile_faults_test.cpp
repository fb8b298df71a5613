// A scenario's faults in profile mode: the stream is qelvo-sim's faulted output bit for bit (values
// and stamps, and no event where the sim has no sample), the control interface accepts a faulted
// scenario in profile mode only, and describe names the faults active now.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"
#include "hal/qelvo_control.h"
#include "profile_test_support.h"
#include "tests/support/temp_dir.h"
#include "tools/sim/sim_cli.h"
#include "tools/sim/sim_profile_output.h"

namespace qelvo::testing {
namespace {

using json = nlohmann::json;

constexpr uint32_t kSeed = 5489;

// The phone's sensors under one fault each, every kind, windows inside the first 0.3 s.
constexpr const char* kFaults = R"([
  {"sensor": 1, "kind": "dropout", "from_s": 0.1, "duration_s": 0.05},
  {"sensor": 2, "kind": "stuck", "from_s": 0.08, "duration_s": 0.06},
  {"sensor": 3, "kind": "spike", "from_s": 0, "rate_hz": 30, "magnitude": 50},
  {"sensor": 4, "kind": "saturate", "from_s": 0.05, "level": 0.1},
  {"sensor": 9, "kind": "bias_step", "from_s": 0.05, "duration_s": 0.1, "bias": [1, -2, 0.5]},
  {"sensor": 10, "kind": "timestamp_jump", "from_s": 0.12, "jump_ms": 7},
  {"sensor": 11, "kind": "disconnect", "from_s": 0.15, "duration_s": 0.05},
  {"sensor": 13, "kind": "binary_proximity", "from_s": 0.02, "duration_s": 0.2, "flicker_hz": 20}
])";

std::string scenario_text(bool faulted) {
    return std::string(R"({"name": "faulted", "seed": 5489, "timeline": [)"
                       R"({"type": "walk", "duration_s": 1}, {"type": "hold"}])") +
           (faulted ? std::string(R"(, "faults": )") + kFaults : "") + "}";
}

std::shared_ptr<const scenario::Scenario> parse(const std::string& text) {
    auto parsed = scenario::parse_scenario(text, {});
    EXPECT_TRUE(parsed) << parsed.error().message;
    return parsed ? std::move(parsed).value() : nullptr;
}

std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The measured values an event carries, in the sim's field order.
std::vector<float> values_of(const Event& e) {
    const Payload& p = e.payload;
    switch (p.getTag()) {
        case Payload::vec3: {
            const auto& v = p.get<Payload::vec3>();
            return {v.x, v.y, v.z};
        }
        case Payload::uncal: {
            const auto& v = p.get<Payload::uncal>();
            return {v.x, v.y, v.z, v.xBias, v.yBias, v.zBias};
        }
        case Payload::vec4: {
            const auto& v = p.get<Payload::vec4>();
            return {v.x, v.y, v.z, v.w};
        }
        case Payload::scalar:
            return {p.get<Payload::scalar>()};
        default:
            ADD_FAILURE() << "payload " << static_cast<int>(p.getTag());
            return {};
    }
}

// Periods asked of the sensors served in the stream tests (13, proximity, is on change: polled
// at that period).
const std::map<int32_t, int64_t> kPeriods = {{1, 2'500'000}, {2, 5 * kMs},   {3, 20 * kMs},
                                             {4, 10 * kMs},  {9, 10 * kMs},  {10, 5 * kMs},
                                             {11, 10 * kMs}, {12, 40 * kMs}, {13, 10 * kMs}};

// The phone playing `text` from t = 0 with kPeriods on, stepped to 0.3 s; the sensors of
// `batched` with a latency of 40 ms, flushed at the end.
std::vector<Written> stream(const std::string& text, std::vector<int32_t> batched = {}) {
    ProfileDevice device(shipped_profile("phone"), nullptr, kSeed);
    auto shared = parse(text);
    if (shared == nullptr) return {};
    device.hal->install_source(std::make_unique<scenario::ScenarioSource>(shared, kSeed),
                               scenario_info(shared, kSeed, "test"));
    device.take_source_now();
    for (const auto& [handle, period] : kPeriods) {
        const bool held = std::find(batched.begin(), batched.end(), handle) != batched.end();
        EXPECT_TRUE(device.hal->batch(handle, period, held ? 40 * kMs : 0).isOk());
        EXPECT_TRUE(device.hal->activate(handle, true).isOk());
    }
    auto events = device.run_until(300 * kMs, 7 * kMs);
    for (const int32_t h : batched) EXPECT_TRUE(device.hal->flush(h).isOk());
    for (const Written& w : device.drain()) events.push_back(w);
    return events;
}

// What qelvo-sim computes for `scenario_file` at `instants` (test-clock ns): a row per instant.
std::map<int64_t, json> sim_rows(const std::string& scenario_file,
                                 const std::set<int64_t>& instants) {
    std::string times, rates;
    for (const int64_t ns : instants) {
        times += (times.empty() ? "" : ",") + shortest(static_cast<double>(ns - kPumpStart) / 1e9);
    }
    const auto profile = shipped_profile("phone");
    for (const auto& s : profile->sensors) {
        if (s.reporting_mode != profile::ReportingMode::continuous) continue;
        const auto it = kPeriods.find(s.handle);
        rates += (rates.empty() ? "" : ",") + std::to_string(s.handle) + "=" +
                 (it == kPeriods.end() ? std::string("off")
                                       : shortest(1e9 / static_cast<double>(it->second)));
    }
    std::ostringstream out, err;
    const int status = sim::run({"--profile", std::string(QELVO_PROFILE_DIR) + "/phone.json",
                                 "--seed", std::to_string(kSeed), "--rate", rates, "--times", times,
                                 "--scenario", scenario_file, "--format", "jsonl"},
                                out, err, [] { return 0u; });
    EXPECT_EQ(status, 0) << err.str();
    std::map<int64_t, json> rows;
    std::istringstream lines(out.str());
    auto at = instants.begin();
    for (std::string line; std::getline(lines, line);) {
        const json row = json::parse(line);
        if (!row.contains("t")) continue;  // the head
        if (at == instants.end()) {
            ADD_FAILURE() << "more rows than instants";
            break;
        }
        rows[*at++] = row;
    }
    EXPECT_EQ(rows.size(), instants.size());
    return rows;
}

// The served sensors' streams against the sim's. Each sensor is served on its period's grid from
// t = 0 (kPumpStart is a multiple of every period), faults or not; at each deadline the sim's
// sample is either missing (no event) or the next event of that sensor, with its values and its
// stamp (NAME_t, else the deadline). An on-change sensor reports a sample that differs from its
// last one only.
TEST(ProfileFaults, StreamEqualsTheSimulatorsFaultedSamples) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.file("faulted.json");
    std::ofstream(file) << scenario_text(true);
    const auto clean = stream(scenario_text(false));
    const auto faulted = stream(scenario_text(true));
    ASSERT_FALSE(clean.empty());

    std::map<int32_t, std::vector<int64_t>> grid;
    std::set<int64_t> instants;
    for (const auto& [handle, period] : kPeriods) {
        for (int64_t at = 0; at <= 300 * kMs; at += period) {
            grid[handle].push_back(kPumpStart + at);
            instants.insert(kPumpStart + at);
        }
    }
    for (const int32_t h : {1, 2, 3}) {  // the grid is the clean stream's
        std::vector<int64_t> stamps;
        for (const Written& w : of_handle(clean, h)) stamps.push_back(w.event.timestamp);
        EXPECT_EQ(stamps, grid[h]) << "sensor " << h;
    }
    const std::map<int64_t, json> rows = sim_rows(file, instants);
    ASSERT_EQ(rows.size(), instants.size());

    const auto profile = shipped_profile("phone");
    const auto scenario = parse(scenario_text(true));
    ASSERT_NE(scenario, nullptr);
    const auto fields = sim::profile_fields(*profile, scenario->faults);
    size_t compared = 0;
    for (size_t i = 0; i < profile->sensors.size(); ++i) {
        const int32_t h = profile->sensors[i].handle;
        if (!kPeriods.contains(h)) continue;
        SCOPED_TRACE("sensor " + std::to_string(h));
        const bool on_change =
            profile->sensors[i].reporting_mode == profile::ReportingMode::on_change;
        const auto got = of_handle(faulted, h);
        std::vector<float> last;
        size_t next = 0;
        for (const int64_t deadline : grid[h]) {
            const json& row = rows.at(deadline);
            const json& cell = row.at(fields[i].name);
            if (cell.is_null()) continue;  // no sample: no event
            std::vector<float> want;
            if (cell.is_array()) {
                for (const json& v : cell) want.push_back(v.get<float>());
            } else {
                want.push_back(cell.get<float>());
            }
            if (on_change && want == last) continue;
            last = want;
            int64_t stamp = deadline;
            if (fields[i].stamped) {
                stamp =
                    kPumpStart + std::llround(row.at(fields[i].name + "_t").get<double>() * 1e9);
            }
            ASSERT_LT(next, got.size()) << "no event for t = " << row.at("t");
            const Event& e = got[next++].event;
            EXPECT_EQ(e.timestamp, stamp) << "t = " << row.at("t");
            const std::vector<float> values = values_of(e);
            ASSERT_LE(values.size(), want.size());
            for (size_t k = 0; k < values.size(); ++k) {
                EXPECT_EQ(values[k], want[k]) << "value " << k << " at t = " << row.at("t");
                ++compared;
            }
        }
        EXPECT_EQ(next, got.size()) << "events the sim has no sample for";
    }
    EXPECT_GT(compared, 1000u);

    // Both sides apply every fault: each faulted sensor's stream differs from its clean one.
    for (const scenario::Fault& f : scenario->faults) {
        SCOPED_TRACE("sensor " + std::to_string(f.sensor));
        const auto a = of_handle(clean, f.sensor);
        const auto b = of_handle(faulted, f.sensor);
        bool differs = a.size() != b.size();
        for (size_t k = 0; !differs && k < a.size(); ++k) {
            differs = a[k].event.timestamp != b[k].event.timestamp ||
                      values_of(a[k].event) != values_of(b[k].event);
        }
        EXPECT_TRUE(differs);
    }
}

// A batched sensor holds what the faults make of its samples: the same events, stamps and values
// as when it streams, and none a fault drops.
TEST(ProfileFaults, BatchedSensorsHoldTheirFaultedEvents) {
    const std::vector<int32_t> batched = {1, 2, 10};  // dropout, stuck, timestamp jump
    const auto streamed = stream(scenario_text(true));
    const auto held = stream(scenario_text(true), batched);
    for (const int32_t h : batched) {
        SCOPED_TRACE("sensor " + std::to_string(h));
        const auto a = of_handle(streamed, h);
        auto b = of_handle(held, h);
        std::erase_if(b, [](const Written& w) {
            return w.event.sensorType == ::aidl::android::hardware::sensors::SensorType::META_DATA;
        });
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].event.timestamp, b[k].event.timestamp) << k;
            EXPECT_EQ(values_of(a[k].event), values_of(b[k].event)) << k;
        }
    }
}

// A faulted scenario is served in profile mode only; elsewhere it is refused, naming faults,
// and the source stays as it was.
TEST(ProfileFaults, ControlAcceptsFaultsInProfileModeOnly) {
    const std::string text = scenario_text(true);
    const struct {
        const char* what;
        HalMode mode;
        bool accepted;
    } cases[] = {
        {"default", HalMode::kDefault, false},
        {"platform", HalMode::kPlatform, false},
        {"profile", HalMode::kProfile, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<QelvoSensors> hal;
        if (c.mode == HalMode::kProfile) {
            DeviceStart start;
            start.seed = kSeed;
            start.params = draw_device_params(kSeed);
            start.mode = HalMode::kProfile;
            start.profile = shipped_profile("phone");
            hal = ::ndk::SharedRefBase::make<QelvoSensors>(
                std::move(start), HalClocks{test_clock, test_clock}, PumpStart::kStepped);
        } else {
            hal = ::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(kSeed), c.mode, kSeed,
                                                           HalClocks{}, PumpStart::kStepped);
        }
        const auto control = ::ndk::SharedRefBase::make<QelvoControl>(hal);
        const auto status = control->loadScenario(text, {}, {});
        if (c.accepted) {
            EXPECT_TRUE(status.isOk()) << status.getMessage();
            EXPECT_EQ(hal->source_info().name, "scenario:faulted");
        } else {
            EXPECT_EQ(exception_of(status), EX_ILLEGAL_ARGUMENT);
            EXPECT_STREQ(status.getMessage(),
                         "faults: the service applies fault schedules in profile mode only");
            EXPECT_EQ(hal->source_info().name, "handheld");
        }
    }
}

// describe's "faults": the faults active at the scenario's t, in document order, by index.
TEST(ProfileFaults, DescribeNamesTheActiveFaults) {
    ProfileDevice device(shipped_profile("phone"), nullptr, kSeed);
    const auto control = ::ndk::SharedRefBase::make<QelvoControl>(device.hal);
    const auto described = [&] {
        std::string text;
        EXPECT_TRUE(control->describe(&text).isOk());
        return json::parse(text);
    };
    EXPECT_EQ(described().at("faults"), json::array()) << "no scenario, no faults";
    ASSERT_TRUE(control->loadScenario(scenario_text(true), {}, {}).isOk());
    device.take_source_now();  // its t = 0 at the pump's start
    ASSERT_TRUE(device.hal->activate(1, true).isOk());
    const struct {
        int64_t at_ms;
        json faults;
    } cases[] = {
        {10, json::parse(R"([{"index": 2, "sensor": 3, "kind": "spike"}])")},
        {121, json::parse(R"([{"index": 0, "sensor": 1, "kind": "dropout"},
                              {"index": 1, "sensor": 2, "kind": "stuck"},
                              {"index": 2, "sensor": 3, "kind": "spike"},
                              {"index": 3, "sensor": 4, "kind": "saturate"},
                              {"index": 4, "sensor": 9, "kind": "bias_step"},
                              {"index": 5, "sensor": 10, "kind": "timestamp_jump"},
                              {"index": 7, "sensor": 13, "kind": "binary_proximity"}])")},
        {160, json::parse(R"([{"index": 2, "sensor": 3, "kind": "spike"},
                              {"index": 3, "sensor": 4, "kind": "saturate"},
                              {"index": 5, "sensor": 10, "kind": "timestamp_jump"},
                              {"index": 6, "sensor": 11, "kind": "disconnect"},
                              {"index": 7, "sensor": 13, "kind": "binary_proximity"}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at_ms);
        device.run_until(c.at_ms * kMs, 5 * kMs);
        EXPECT_EQ(described().at("faults"), c.faults);
    }
}

}  // namespace
}  // namespace qelvo::testing
