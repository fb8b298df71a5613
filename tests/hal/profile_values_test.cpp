// The profile mode's values are qelvo-sim --profile's, bit for bit, for the same seed, rates and
// t, also after the source changes to one of another seed.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"
#include "profile_test_support.h"
#include "tests/support/temp_dir.h"
#include "tools/sim/sim_cli.h"
#include "tools/sim/sim_profile_output.h"

namespace qelvo::testing {
namespace {

std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The values an event carries, in the order qelvo-sim prints the sensor's fields.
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
        case Payload::data: {
            const auto& v = p.get<Payload::data>().values;
            return {v[0], v[1], v[2], v[3]};
        }
        case Payload::scalar:
            return {p.get<Payload::scalar>()};
        default:
            ADD_FAILURE() << "payload " << static_cast<int>(p.getTag());
            return {};
    }
}

// Runs qelvo-sim for `profile_name` at every instant the events carry and checks each event's
// values against its row, value by value. `rates`: handle -> Hz, as the service was asked.
void expect_sim_values(const std::vector<Written>& written, const char* profile_name,
                       uint32_t seed, const std::map<int32_t, double>& rates,
                       const std::string& scenario = "", int64_t offset_ns = 0) {
    // The values' events: additional-info frames carry no reading.
    std::vector<Written> events;
    for (const Written& w : written) {
        if (w.event.sensorType != ::aidl::android::hardware::sensors::SensorType::ADDITIONAL_INFO)
            events.push_back(w);
    }
    const auto profile = shipped_profile(profile_name);
    ASSERT_NE(profile, nullptr);
    std::set<int64_t> instants;
    for (const Written& w : events) instants.insert(w.event.timestamp);
    ASSERT_FALSE(instants.empty());
    std::string times, rate_list;
    for (const int64_t ns : instants) {
        times += (times.empty() ? "" : ",") + shortest(source_time(ns, kPumpStart, offset_ns));
    }
    // The sensors that are off draw nothing, in the service as with "off" in the sim.
    for (const auto& s : profile->sensors) {
        if (s.reporting_mode != profile::ReportingMode::continuous) continue;
        const auto it = rates.find(s.handle);
        rate_list += (rate_list.empty() ? "" : ",") + std::to_string(s.handle) + "=" +
                     (it == rates.end() ? std::string("off") : shortest(it->second));
    }
    std::ostringstream out, err;
    std::vector<std::string> args = {
        "--profile", std::string(QELVO_PROFILE_DIR) + "/" + profile_name + ".json", "--seed",
        std::to_string(seed), "--rate", rate_list, "--times", times, "--format", "csv"};
    if (!scenario.empty()) args.insert(args.end(), {"--scenario", scenario});
    const int status = sim::run(args, out, err, [] { return 0u; });
    ASSERT_EQ(status, 0) << err.str();

    // Rows in the order of `instants`; columns from the sim's own field list.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out.str());
    bool header = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (!header) {
            header = true;
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream cs(line);
        for (std::string c; std::getline(cs, c, ',');) cells.push_back(c);
        rows.push_back(std::move(cells));
    }
    ASSERT_EQ(rows.size(), instants.size());
    std::map<int32_t, size_t> first_column;
    size_t column = 1;  // after t
    for (size_t i = 0; i < profile->sensors.size(); ++i) {
        first_column[profile->sensors[i].handle] = column;
        const auto fields = sim::profile_fields(*profile);
        column += fields[i].axes.empty() ? 1 : fields[i].axes.size();
    }
    const std::vector<int64_t> order(instants.begin(), instants.end());
    size_t compared = 0;
    for (const Written& w : events) {
        const size_t row = static_cast<size_t>(
            std::lower_bound(order.begin(), order.end(), w.event.timestamp) - order.begin());
        const std::vector<float> got = values_of(w.event);
        const size_t at = first_column.at(w.event.sensorHandle);
        for (size_t k = 0; k < got.size(); ++k) {
            const float expected = std::strtof(rows[row].at(at + k).c_str(), nullptr);
            EXPECT_EQ(got[k], expected) << "sensor " << w.event.sensorHandle << " value " << k
                                        << " at t = " << rows[row][0];
            ++compared;
        }
    }
    EXPECT_GT(compared, 500u);
}

TEST(ProfileValues, EqualTheSimulatorsForTheSameSeedRatesAndTimes) {
    constexpr uint32_t kSeed = 5489;
    ProfileDevice device(shipped_profile("phone"), nullptr, kSeed);
    // Every continuous sensor asked for a rate of its own; twins at different rates.
    const std::map<int32_t, int64_t> periods = {
        {1, 2'500'000},  {2, 5 * kMs},   {3, 20 * kMs},  {4, 10 * kMs},
        {5, 10 * kMs},   {6, 5 * kMs},   {7, 5 * kMs},   {9, 10 * kMs},
        {10, 2'500'000}, {11, 10 * kMs}, {12, 40 * kMs}, {17, 20 * kMs},
    };
    std::map<int32_t, double> rates;
    for (const auto& [handle, period] : periods) {
        ASSERT_TRUE(device.hal->batch(handle, period, 0).isOk());
        ASSERT_TRUE(device.hal->activate(handle, true).isOk());
        rates[handle] = 1e9 / static_cast<double>(period);
    }
    ASSERT_TRUE(device.hal->activate(8, true).isOk());  // light, from the same sampler
    const auto events = device.run_until(300 * kMs, 7 * kMs);
    expect_sim_values(events, "phone", kSeed, rates);

    // A source of another seed: its values are that seed's from the cycle it plays, on its own
    // timeline from the moment the pump took it.
    device.hal->install_source(std::make_unique<TestWorld>(99), SourceInfo{"test", 99, nullptr});
    device.run_until(310 * kMs, 7 * kMs);  // the pump takes it
    const std::optional<int64_t> offset = device.hal->source_info().offset_ns;
    ASSERT_TRUE(offset);
    EXPECT_GE(*offset, 300 * kMs);
    EXPECT_LE(*offset, 310 * kMs);
    auto after = device.run_until(400 * kMs, 7 * kMs);
    expect_sim_values(after, "phone", 99, rates, "", *offset);
}

// A scenario's world and its noise keys reach the served values as they reach the simulator's:
// pressure from a climb, the hinge from a fold, both with noise of their own, and the
// geomagnetic rotation vector from the clean field.
TEST(ProfileValues, EqualTheSimulatorsUnderAScenariosWorld) {
    const std::string text = R"({
      "seed": 21,
      "noise": {"pressure": {"white_sd": 0.05, "bias_walk_sd": 0.01},
                "hinge_angle": {"white_sd": 0.5}, "magnetometer": {"white_sd": 0.4}},
      "timeline": [
        {"type": "walk", "step_hz": 1.8, "climb_to_m": 12, "fold_to_deg": 20, "duration_s": 0.3},
        {"type": "hold"}
      ]})";
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.file("world.json");
    std::ofstream(file) << text;
    auto parsed = scenario::parse_scenario(text, {});
    ASSERT_TRUE(parsed) << parsed.error().message;
    std::shared_ptr<const scenario::Scenario> shared = std::move(parsed).value();
    ProfileDevice device(shipped_profile("foldable"),
                         std::make_unique<scenario::ScenarioSource>(shared, 21), 5489);
    const std::map<int32_t, int64_t> periods = {
        {1, 5 * kMs}, {3, 20 * kMs}, {11, 10 * kMs}, {12, 40 * kMs}, {17, 20 * kMs}};
    std::map<int32_t, double> rates;
    for (const auto& [handle, period] : periods) {
        ASSERT_TRUE(device.hal->batch(handle, period, 0).isOk());
        ASSERT_TRUE(device.hal->activate(handle, true).isOk());
        rates[handle] = 1e9 / static_cast<double>(period);
    }
    ASSERT_TRUE(device.hal->activate(18, true).isOk());  // the hinge, on change
    // The accelerometer's uncalibrated twin asked for 400 Hz and left off: the part draws at
    // the accelerometer's 200 Hz, as the sim's does with the twin off.
    ASSERT_TRUE(device.hal->batch(9, 2'500'000, 0).isOk());
    const auto events = device.run_until(400 * kMs, 7 * kMs);
    expect_sim_values(events, "foldable", 21, rates, file);
}

// A scenario loaded while the pump runs plays from its own start (its start_s, 0 by default) at
// the moment the pump takes it, however far the pump's t has gone; its values are the
// simulator's at the scenario's own t.
TEST(ProfileValues, ALoadedScenarioPlaysFromItsStart) {
    for (const double start_s : {0.0, 0.125}) {
        SCOPED_TRACE(start_s);
        const std::string text =
            R"({"seed": 21, "start_s": )" + shortest(start_s) + R"(,
              "noise": {"pressure": {"white_sd": 0.05}},
              "timeline": [{"type": "walk", "step_hz": 1.8, "climb_to_m": 12, "duration_s": 0.3},
                           {"type": "hold"}]})";
        TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string file = dir.file("loaded.json");
        std::ofstream(file) << text;
        auto parsed = scenario::parse_scenario(text, {});
        ASSERT_TRUE(parsed) << parsed.error().message;
        std::shared_ptr<const scenario::Scenario> shared = std::move(parsed).value();

        ProfileDevice device(shipped_profile("phone"), nullptr, 5489);
        const std::map<int32_t, int64_t> periods = {{1, 5 * kMs}, {12, 40 * kMs}};
        std::map<int32_t, double> rates;
        for (const auto& [handle, period] : periods) {
            ASSERT_TRUE(device.hal->batch(handle, period, 0).isOk());
            ASSERT_TRUE(device.hal->activate(handle, true).isOk());
            rates[handle] = 1e9 / static_cast<double>(period);
        }
        device.run_until(2000 * kMs, 7 * kMs);  // the pump's t is 2 s on
        device.hal->install_source(std::make_unique<scenario::ScenarioSource>(shared, 21),
                                   SourceInfo{"scenario:loaded", 21, shared});
        EXPECT_FALSE(device.hal->source_info().offset_ns) << "not known before the pump takes it";
        device.run_until(2010 * kMs, 7 * kMs);
        const std::optional<int64_t> offset = device.hal->source_info().offset_ns;
        ASSERT_TRUE(offset);
        const auto start_ns = static_cast<int64_t>(start_s * 1e9);
        EXPECT_GE(*offset + start_ns, 2000 * kMs);
        EXPECT_LE(*offset + start_ns, 2010 * kMs);
        const auto events = device.run_until(3000 * kMs, 7 * kMs);
        expect_sim_values(events, "phone", 21, rates, file, *offset);
    }
}

}  // namespace
}  // namespace qelvo::testing
