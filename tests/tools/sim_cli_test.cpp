/*
 * Runs the qelvo-sim command line in-process through run(args, out, err, derive) and checks its
 * output against the engine computed directly: device parameters and motion samples from a seed,
 * ScenarioSource samples from a scenario file, and ProfileSampler readings for a device profile
 * with its rates and faults. JSON-lines output is read back with strtof and compared with exact
 * float equality, so each printed value must round-trip to the very float the engine made; CSV
 * rows are checked against the same values. Refused arguments, scenarios and profiles must exit
 * with 2, write nothing to stdout and one line to stderr naming the culprit, while a failing seed
 * deriver exits with 1. Scenario files are written to a temporary folder by ScenarioFile and
 * parsed by the tool and by the test from the same path.
 */
#include "tools/sim/sim_cli.h"
#include "tools/sim/sim_profile_output.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/device_params.h"
#include "engine/motion_model.h"
#include "engine/motion_source.h"
#include "engine/profile/profile_file.h"
#include "engine/profile/profile_sampler.h"
#include "engine/scenario/step_timeline.h"
#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_source.h"
#include "tests/support/temp_dir.h"

namespace qelvo::testing {

using namespace ::qelvo::sim;
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// status is run's exit status; out and err are everything written to the two streams, and lines is
// out split on newlines without the newline characters.
struct Result {
    int status;
    std::string out, err;
    std::vector<std::string> lines;
};

// Runs the command line in-process; a derived seed is `derived` unless the deriver throws.
Result RunSim(
    const std::vector<std::string>& args, std::function<uint32_t()> derive = [] { return 77u; }) {
    std::ostringstream out, err;
    // The elements of a braced initializer list are evaluated left to right, so run finishes
    // before out.str() and err.str() are read.
    Result r{run(args, out, err, derive), out.str(), err.str(), {}};
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
    return r;
}

// The floats of `"key": [a,b,...]` or `"key": v` in a JSON line, read back with strtof.
std::vector<float> JsonFloats(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return {};
    // The text "key": plus a space is key.size() + 4 characters, so p lands on the first character
    // of the value; for key "gyro" that skips 8 characters.
    const char* p = line.c_str() + at + key.size() + 4;
    std::vector<float> values;
    // An absent key gives an empty vector, which fails any comparison with a sample's values
    // rather than passing silently.
    const bool array = *p == '[';
    if (array) ++p;
    do {
        char* end = nullptr;
        values.push_back(std::strtof(p, &end));
        p = end;
    } while (array && *p++ == ',');
    return values;
}

// Both overloads turn the model's scalars and std::array fields into vectors so they compare
// directly with JsonFloats.
std::vector<float> Floats(std::initializer_list<float> v) { return v; }
template <size_t N>
std::vector<float> Floats(const std::array<float, N>& a) {
    return {a.begin(), a.end()};
}

// Every value of a JSON-lines sample, exactly as the model computed it.
void ExpectSampleLine(const std::string& line, const MotionSample& s) {
    EXPECT_EQ(JsonFloats(line, "accel"), Floats(s.accel));
    EXPECT_EQ(JsonFloats(line, "gravity"), Floats(s.gravity));
    EXPECT_EQ(JsonFloats(line, "linear_accel"), Floats(s.linear_accel));
    EXPECT_EQ(JsonFloats(line, "gyro"), Floats(s.gyro));
    EXPECT_EQ(JsonFloats(line, "mag"), Floats(s.mag));
    EXPECT_EQ(JsonFloats(line, "quat"), Floats(s.quat));
    EXPECT_EQ(JsonFloats(line, "light_lux"), Floats({s.light_lux}));
}

// Three times give one header line and three sample lines; the header's parameters must equal
// draw_device_params for the same seed, so the tool draws them the same way.
TEST(QelvoSim, JsonLinesCarryEveryValueExactly) {
    const Result r = RunSim({"--seed", "5489", "--times", "0,10,1000", "--format", "jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.lines.size(), 4u);

    const DeviceParams p = draw_device_params(5489u);
    const std::string& head = r.lines[0];
    EXPECT_THAT(head, StartsWith("{\"seed\": 5489, \"params\": {\"yaw_base_deg\": "));
    EXPECT_THAT(head, ::testing::EndsWith("]}}"));
    EXPECT_EQ(JsonFloats(head, "yaw_base_deg"), Floats({p.yaw_base_deg}));
    EXPECT_EQ(JsonFloats(head, "accel_amp"), Floats({p.accel_amp}));
    EXPECT_EQ(JsonFloats(head, "phase"), Floats(p.phase));
    EXPECT_EQ(JsonFloats(head, "sway_freq"), Floats(p.sway_freq));
    EXPECT_EQ(JsonFloats(head, "wobble_freq"), Floats(p.wobble_freq));
    EXPECT_EQ(JsonFloats(head, "mag_base"), Floats(p.mag_base));

    const double kTimes[] = {0, 10, 1000};
    for (size_t i = 0; i < 3; ++i) {
        const std::string& line = r.lines[i + 1];
        SCOPED_TRACE(line);
        const MotionSample s = compute_motion_sample(p, kTimes[i]);
        // Whole times print without a decimal point, as std::to_string of the int: "0", "10",
        // "1000".
        EXPECT_THAT(line, StartsWith("{\"t\": " + std::to_string(static_cast<int>(kTimes[i])) +
                                     ", \"accel\": ["));
        // The pattern also fixes the order of the fields.
        EXPECT_THAT(line, ::testing::MatchesRegex(
                              R"(\{"t": [0-9]+, "accel": \[[^]]*\], "gravity": \[[^]]*\], )"
                              R"("linear_accel": \[[^]]*\], "gyro": \[[^]]*\], )"
                              R"("mag": \[[^]]*\], "quat": \[[^]]*\], "light_lux": [-0-9.e+]+\})"));
        ExpectSampleLine(line, s);
    }
}

TEST(QelvoSim, CsvRangeIncludesItsEnd) {
    // 0.3 / 0.1 is just below 3 in double; the last time must still be there.
    const Result r = RunSim({"--seed=1", "--from", "0", "--to", "0.3", "--step", "0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows;
    for (const std::string& line : r.lines) {
        // rfind with position 0 is a starts-with test, keeping out the "# seed=1" comment line.
        if (line.rfind("#", 0) != 0) rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(r.lines[0], "# seed=1");
    EXPECT_EQ(rows[0],
              "t,accel_x,accel_y,accel_z,gravity_x,gravity_y,gravity_z,linear_accel_x,"
              "linear_accel_y,linear_accel_z,gyro_x,gyro_y,gyro_z,mag_x,mag_y,mag_z,quat_x,quat_y,"
              "quat_z,quat_w,light_lux");
    const char* kTimes[] = {"0,", "0.1,", "0.2,", "0.3,"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_THAT(rows[i + 1], StartsWith(kTimes[i]));
        // Twenty commas mean 21 fields: t and twenty values, as in the header.
        EXPECT_EQ(std::count(rows[i + 1].begin(), rows[i + 1].end(), ','), 20);
    }
}

// Without --seed the deriver's seed is used and printed, and samples come from that seed's
// parameters.
TEST(QelvoSim, WithoutSeedDerivesOneAndPrintsIt) {
    const Result r = RunSim({"--times", "5", "--format", "jsonl"}, [] { return 123456u; });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.lines.at(0), StartsWith("{\"seed\": 123456, "));
    EXPECT_EQ(JsonFloats(r.lines.at(1), "light_lux"),
              Floats({compute_motion_sample(draw_device_params(123456u), 5).light_lux}));

    // A deriver that throws is a failure to run, not a bad argument: exit status 1 and the
    // exception's text on stderr.
    const Result failed = RunSim({"--times", "5"}, []() -> uint32_t {
        throw std::runtime_error("random device unavailable");
    });
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err, HasSubstr("random device unavailable"));
}

// Each case fails for one reason: 4294967296 is one past the largest uint32 seed, a seed given
// twice, an empty or non-finite or negative or too large time, --times together with --from, a
// range missing --step, a range whose end is before its start, a zero step, or a range that would
// give too many rows.
TEST(QelvoSim, BadArgumentsExitTwoNamingTheArgument) {
    const struct {
        std::vector<std::string> args;
        const char* named;
    } kCases[] = {
        {{"--seed", "-1", "--times", "0"}, "--seed"},
        {{"--seed", "4294967296", "--times", "0"}, "--seed"},
        {{"--seed", "12x", "--times", "0"}, "--seed"},
        {{"--seed"}, "--seed"},
        {{"--seed", "1", "--seed", "2", "--times", "0"}, "--seed"},
        {{"--times", "0,,1"}, "--times"},
        {{"--times", "nan"}, "--times"},
        {{"--times", "-1"}, "--times"},
        {{"--times", "1e16"}, "--times"},
        {{"--format", "xml", "--times", "0"}, "--format"},
        {{"--times", "0", "--from", "0"}, "--times"},
        {{"--from", "0", "--to", "1"}, "--step"},
        {{"--from", "2", "--to", "1", "--step", "1"}, "--to"},
        {{"--from", "0", "--to", "1", "--step", "0"}, "--step"},
        {{"--from", "0", "--to", "1e15", "--step", "1"}, "--step"},  // too many rows
        {{}, "--times"},
        {{"--frobnicate"}, "--frobnicate"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Result r = RunSim(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("qelvo-sim: "));
        EXPECT_THAT(r.err, HasSubstr(c.named));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
}

// --help is honoured even after other arguments and exits 0; each option and each format name must
// appear in its text.
TEST(QelvoSim, HelpDocumentsEveryOption) {
    const Result r = RunSim({"--times", "0", "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option :
         {"--seed", "--scenario", "--times", "--from", "--to", "--step", "--format", "csv",
          "jsonl", "--verify", "--help"}) {
        EXPECT_THAT(r.out, HasSubstr(option));
    }
}

// A scenario file in a private folder, removed afterwards.
class ScenarioFile {
  public:
    explicit ScenarioFile(const std::string& text) { std::ofstream(path()) << text; }
    std::string path() const { return dir_.file("scenario.json"); }

  private:
    TempDir dir_{"qelvo-sim"};
};

// Noise of every kind on every noisy sensor, across segments of every synthetic kind.
constexpr const char* kNoisyScenario = R"({
  "seed": 4242,
  "noise": {
    "accelerometer": {"white_sd": 0.05, "bias": [0.1, -0.1, 0.02], "bias_walk_sd": 0.01,
                      "quantise": true, "clip": true},
    "gyroscope": {"white_sd": 0.002, "bias_walk_sd": 0.001, "bias_walk_step_s": 0.5},
    "magnetometer": {"white_sd": 0.4, "quantise": true},
    "gravity": {"white_sd": 0.01},
    "linear_acceleration": {"white_sd": 0.03, "clip": true},
    "light": {"white_sd": 3, "bias": 5, "quantise": true}
  },
  "timeline": [
    {"type": "hold", "pose": {"azimuth_deg": 30, "pitch_deg": -20, "roll_deg": 10},
     "duration_s": 0.3},
    {"type": "rotate", "to": {"azimuth_deg": 90, "pitch_deg": 0, "roll_deg": 0}, "duration_s": 0.4},
    {"type": "shake", "axis": "y", "duration_s": 0.3},
    {"type": "walk", "duration_s": 0.5},
    {"type": "handheld", "duration_s": 0.5},
    {"type": "hold"}
  ]
})";

// What a recording holds: cycle timestamps in ns and the pump's start. Their t are awkward
// doubles that only an exact reading brings back.
std::vector<double> RecordedTimes() {
    // Forty timestamps at a fixed step, each with (k × k) % 977 ns of jitter added, so the times
    // in seconds come out as doubles with long decimal expansions rather than round numbers.
    const int64_t pump_start_ns = 987654321012345;
    std::vector<double> times;
    for (int64_t k = 0; k < 40; ++k) {
        times.push_back(cycle_time(pump_start_ns + k * 52'631'579 + (k * k) % 977, pump_start_ns));
    }
    return times;
}

// "%.17g" prints enough digits for any double to read back to itself, so the exact comparison of t
// holds only if the tool both parses and prints t without loss.
TEST(QelvoSim, ScenarioGivesTheSourceFloatsAtTimesPrintedWithSeventeenDigits) {
    const ScenarioFile file(kNoisyScenario);
    const std::vector<double> times = RecordedTimes();
    std::string list;
    for (const double t : times) {
        char buf[40];
        std::snprintf(buf, sizeof(buf), "%.17g", t);
        list += (list.empty() ? "" : ",") + std::string(buf);
    }
    // --seed is overruled by the scenario's own.
    const Result r = RunSim({"--scenario", file.path(), "--seed", "1", "--times", list,
                             "--format", "jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), times.size() + 1);
    EXPECT_THAT(r.lines[0], StartsWith("{\"seed\": 4242, "));

    auto loaded = scenario::load_scenario_file(file.path());
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Sampled out of order and fresh, so memos of a forward-moving t are not what matches.
    for (size_t i = 0; i < times.size(); ++i) {
        const std::string& line = r.lines[i + 1];
        SCOPED_TRACE(line);
        // A fresh source for each time, so the expected sample owes nothing to samples taken
        // earlier.
        scenario::ScenarioSource source(*loaded, 0);
        const MotionSample s = source.sample(times[i]);
        double t = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "{\"t\": %lf", &t), 1);
        EXPECT_EQ(t, times[i]);
        ExpectSampleLine(line, s);
    }
}

// With no seed in the file, the --seed given is used; both formats come from the same scenario, so
// the CSV row and the JSON line must hold the same floats.
TEST(QelvoSim, ScenarioWithoutSeedTakesTheGivenOneAndCsvMatchesJsonLines) {
    const ScenarioFile file(R"({"noise": {"gyroscope": {"white_sd": 0.01}},
                                "timeline": [{"type": "handheld"}]})");
    const Result csv = RunSim({"--scenario=" + file.path(), "--seed", "5489", "--times", "0,2.5"});
    const Result jsonl = RunSim(
        {"--scenario", file.path(), "--seed", "5489", "--times", "0,2.5", "--format", "jsonl"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    EXPECT_EQ(csv.lines.at(0), "# seed=5489");
    EXPECT_THAT(jsonl.lines.at(0), StartsWith("{\"seed\": 5489, "));
    // The handheld segment is the model; noise on the gyroscope only.
    const MotionSample model = compute_motion_sample(draw_device_params(5489u), 2.5);
    EXPECT_EQ(JsonFloats(jsonl.lines.at(2), "accel"), Floats(model.accel));
    EXPECT_NE(JsonFloats(jsonl.lines.at(2), "gyro"), Floats(model.gyro));
    std::vector<float> from_csv;
    const std::string& row = csv.lines.back();
    // One float per comma: the values after t. With 3 accelerometer, 3 gravity and 3 linear
    // acceleration values first, indices 9 to 11 are gyro x, y and z.
    for (size_t at = row.find(','); at != std::string::npos; at = row.find(',', at + 1)) {
        from_csv.push_back(std::strtof(row.c_str() + at + 1, nullptr));
    }
    ASSERT_EQ(from_csv.size(), 20u);
    EXPECT_EQ(std::vector<float>(from_csv.begin() + 9, from_csv.begin() + 12),
              JsonFloats(jsonl.lines.at(2), "gyro"));
}

// A refused scenario is an argument error: exit 2, a "--scenario: " prefix, the place named (the
// field, the path, or that it is not a regular file), and for a bad field its line in the file.
TEST(QelvoSim, RefusedScenarioExitsTwoNamingFileAndPlace) {
    const ScenarioFile bad(R"({"timeline": [
      {"type": "hold", "duration_s": -1}
    ]})");
    const struct {
        std::string path;
        const char* named;
    } kCases[] = {
        {bad.path(), "duration_s"},
        {"/nonexistent/scenario.json", "/nonexistent/scenario.json"},
        {"/", "not a regular file"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        const Result r = RunSim({"--scenario", c.path, "--times", "0"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("qelvo-sim: --scenario: "));
        EXPECT_THAT(r.err, HasSubstr(c.named));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
    EXPECT_THAT(RunSim({"--scenario", bad.path(), "--times", "0"}).err, HasSubstr("line 2"));
}

// The CSV row's values after t.
std::vector<float> CsvFloats(const std::string& row) {
    std::vector<float> values;
    for (size_t at = row.find(','); at != std::string::npos; at = row.find(',', at + 1))
        values.push_back(std::strtof(row.c_str() + at + 1, nullptr));
    return values;
}

// Two seconds held, then sixty seconds of walking at 1.8 steps per second.
constexpr const char* kWalkScenario = R"({"seed": 31, "timeline": [
    {"type": "hold", "duration_s": 2}, {"type": "walk", "step_hz": 1.8, "duration_s": 60}]})";

// With --profile, each field is the sampler's reading of that sensor, the step counter the
// scenario's steps; CSV and JSON lines carry the same floats.
TEST(QelvoSim, ProfileGivesEverySensorAsTheSamplerReadsIt) {
    const ScenarioFile file(kWalkScenario);
    const std::vector<double> times = {0.0, 1.5, 2.2, 9.75, 61.9};
    const std::string list = "0,1.5,2.2,9.75,61.9";
    const Result jsonl = RunSim({"--profile", "foldable", "--scenario", file.path(), "--times",
                                 list, "--format", "jsonl"});
    const Result csv = RunSim({"--profile=foldable", "--scenario", file.path(), "--times", list});
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    ASSERT_EQ(csv.status, 0) << csv.err;
    ASSERT_EQ(jsonl.lines.size(), times.size() + 1);
    EXPECT_THAT(jsonl.lines[0], StartsWith("{\"seed\": 31, \"params\": {"));
    EXPECT_THAT(jsonl.lines[0], HasSubstr("\"profile\": \"foldable\", \"significant_motion_s\": 5.47"));

    auto device = profile::load_profile("foldable", QELVO_PROFILE_DIR);
    ASSERT_TRUE(device) << device.error().message;
    auto loaded = scenario::load_scenario_file(file.path());
    ASSERT_TRUE(loaded) << loaded.error().message;
    scenario::ScenarioSource source(*loaded, 0);
    const scenario::StepTimeline steps(**loaded);
    const profile::ProfileSampler sampler(*device, 31);
    std::vector<profile::SensorReading> readings(device->sensors.size());
    // The header comes just before the rows, after any comment lines, so it is counted back from
    // the end; 52 commas give t and 52 values.
    const auto csv_header = csv.lines.at(csv.lines.size() - times.size() - 1);
    EXPECT_EQ(std::count(csv_header.begin(), csv_header.end(), ','), 52);  // foldable: 52 values
    EXPECT_THAT(csv_header, HasSubstr(",magnetic_field_uncalibrated_bias_z,pressure,proximity,"));
    for (size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(times[i]);
        profile::Surroundings around;
        around.step_count = steps.steps_by(times[i]);
        // The step counter here comes from a StepTimeline over the scenario, and the readings are
        // indexed in the profile's sensor order, which the CSV follows value by value.
        sampler.sample(source.sample(times[i]), times[i], around, readings);
        const std::string& line = jsonl.lines[i + 1];
        std::vector<float> all;
        for (const auto& [name, index] : std::vector<std::pair<std::string, size_t>>{
                 {"accelerometer", 0}, {"gyroscope", 1}, {"magnetic_field", 2},
                 {"accelerometer_uncalibrated", 8}, {"pressure", 11}, {"proximity", 12},
                 {"step_counter", 14}, {"geomagnetic_rotation_vector", 16}, {"hinge_angle", 17}}) {
            const profile::SensorReading& r = readings[index];
            EXPECT_EQ(JsonFloats(line, name),
                      std::vector<float>(r.values.begin(), r.values.begin() + r.count))
                << name;
        }
        for (const profile::SensorReading& r : readings)
            all.insert(all.end(), r.values.begin(), r.values.begin() + r.count);
        EXPECT_EQ(CsvFloats(csv.lines.at(csv.lines.size() - times.size() + i)), all);
    }
    // 2 s of holding, then 1.8 steps a second, the first a quarter period in.
    EXPECT_EQ(JsonFloats(jsonl.lines[4], "step_counter"), std::vector<float>{14.0f});
}

// A scenario's world, steps and noise reach every sensor as the source gives them, and the
// profile it names is used unless --profile names another; one it cannot load is refused.
TEST(QelvoSim, ScenarioGivesItsWorldStepsAndProfile) {
    const ScenarioFile file(R"({"seed": 9, "profile": "foldable",
        "noise": {"pressure": {"white_sd": 0.05}, "gravity": {"white_sd": 0.1}}, "timeline": [
        {"type": "hold", "altitude_m": 100, "proximity_cm": 1, "duration_s": 2},
        {"type": "walk", "step_hz": 1.8, "climb_to_m": 112, "fold_to_deg": 30, "duration_s": 60},
        {"type": "hold", "proximity_cm": 9}]})");
    const std::vector<double> times = {0.0, 31.0, 63.0};
    const Result named = RunSim({"--scenario", file.path(), "--times", "0,31,63", "--format", "jsonl"});
    ASSERT_EQ(named.status, 0) << named.err;
    ASSERT_EQ(named.lines.size(), times.size() + 1);
    EXPECT_THAT(named.lines[0], HasSubstr("\"profile\": \"foldable\", \"significant_motion_s\": 5.47"));

    auto device = profile::load_profile("foldable", QELVO_PROFILE_DIR);
    ASSERT_TRUE(device) << device.error().message;
    auto loaded = scenario::load_scenario_file(file.path());
    ASSERT_TRUE(loaded) << loaded.error().message;
    scenario::ScenarioSource source(*loaded, 0);
    const profile::ProfileSampler sampler(*device, 9);
    // The fields are in the same order as the readings, so fields[k] names readings[k].
    const std::vector<ProfileField> fields = profile_fields(*device);
    std::vector<profile::SensorReading> readings(device->sensors.size());
    for (size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(times[i]);
        const MotionSample motion = source.sample(times[i]);
        profile::Surroundings around = source.surroundings(times[i]);
        around.step_count = source.steps_by(times[i]);
        sampler.sample(motion, times[i], around, readings);
        for (size_t k = 0; k < fields.size(); ++k) {
            const profile::SensorReading& r = readings[k];
            EXPECT_EQ(JsonFloats(named.lines[i + 1], fields[k].name),
                      std::vector<float>(r.values.begin(), r.values.begin() + r.count))
                << fields[k].name;
        }
    }
    // Near (0 cm) while held close, far (the sensor's 5 cm) once 9 cm away; folded to 30 degrees;
    // 108 steps; about 1.4 hPa less 112 m up than 100 m.
    EXPECT_EQ(JsonFloats(named.lines[1], "proximity"), std::vector<float>{0.0f});
    EXPECT_EQ(JsonFloats(named.lines[3], "proximity"), std::vector<float>{5.0f});
    EXPECT_EQ(JsonFloats(named.lines[3], "hinge_angle"), std::vector<float>{30.0f});
    // The walk runs from 2 s to 62 s, 60 s at 1.8 Hz, which is 108 steps by 63 s.
    EXPECT_EQ(JsonFloats(named.lines[3], "step_counter"), std::vector<float>{108.0f});
    EXPECT_NEAR(JsonFloats(named.lines[1], "pressure").at(0) - JsonFloats(named.lines[3], "pressure").at(0),
                1.4, 0.5);

    // --profile overrules the scenario's profile: the phone profile has no hinge_angle field.
    const Result phone = RunSim({"--profile", "phone", "--scenario", file.path(), "--times", "0",
                                 "--format", "jsonl"});
    ASSERT_EQ(phone.status, 0) << phone.err;
    EXPECT_THAT(phone.lines.at(0), HasSubstr("\"profile\": \"phone\""));
    EXPECT_THAT(phone.lines.at(1), Not(HasSubstr("hinge_angle")));

    // A scenario naming a profile that cannot be loaded is refused with its own prefix, even with
    // --seed given.
    const ScenarioFile bad(R"({"profile": "nosuch", "timeline": [{"type": "hold"}]})");
    const Result refused = RunSim({"--scenario", bad.path(), "--seed", "1", "--times", "0"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, StartsWith("qelvo-sim: the scenario's profile: "));
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
}

// The accelerometer and its uncalibrated twin are one part, drawn at the faster of their rates.
TEST(QelvoSim, ProfileRateChangesOnlyThatPartsNoise) {
    // Each run draws phone samples at times 1 and 2 with seed 3; an empty rates string adds no
    // --rate option.
    const auto run = [](const char* rates) {
        std::vector<std::string> args = {"--profile", "phone", "--seed", "3", "--times", "1,2",
                                         "--format", "jsonl"};
        if (*rates != '\0') args.insert(args.end(), {"--rate", rates});
        return RunSim(args);
    };
    const Result fastest = run(""), one_slow = run("1=25"), slow = run("1=25,9=25");
    // Slowing handle 1 alone leaves the output byte for byte the same, since its part still runs
    // at the faster rate of its twin; slowing both 1 and 9 changes the noise of both accelerometer
    // fields and of nothing else.
    EXPECT_EQ(fastest.out, one_slow.out);
    ASSERT_EQ(fastest.status, 0) << fastest.err;
    ASSERT_EQ(slow.status, 0) << slow.err;
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_NE(JsonFloats(fastest.lines[i], "accelerometer"), JsonFloats(slow.lines[i], "accelerometer"));
        EXPECT_NE(JsonFloats(fastest.lines[i], "accelerometer_uncalibrated"),
                  JsonFloats(slow.lines[i], "accelerometer_uncalibrated"));
        // The dock's accelerometer (dynamic, named by its handle) is a part of its own.
        EXPECT_EQ(JsonFloats(fastest.lines[i], "accelerometer_h20").size(), 3u);
        for (const char* same : {"gyroscope", "magnetic_field", "pressure", "light", "gravity",
                                 "accelerometer_h20"})
            EXPECT_EQ(JsonFloats(fastest.lines[i], same), JsonFloats(slow.lines[i], same)) << same;
    }
}

// Each case adds a valid seed and time, so only the named option is wrong; profile and rate errors
// exit 2 with one line naming the option, the path, the malformed pair, or the sensor at fault.
TEST(QelvoSim, RefusedProfileOrRateExitsTwoNamingIt) {
    const struct {
        std::vector<std::string> args;
        const char* named;
    } kCases[] = {
        {{"--profile", "nosuch"}, "qelvo-sim: --profile: "},
        {{"--profile", "/nonexistent/p.json"}, "/nonexistent/p.json"},
        {{"--profile", ""}, "--profile: needs"},
        {{"--rate", "1=25"}, "--rate: needs --profile"},
        {{"--profile", "phone", "--rate", "1"}, "--rate: '1' is not HANDLE=HZ"},
        {{"--profile", "phone", "--rate", "1=0"}, "--rate: '1=0'"},
        {{"--profile", "phone", "--rate", "99=10"}, "no sensor 99"},
        {{"--profile", "phone", "--rate", "1=1000"}, "sensor 1 takes 12.5"},
        {{"--profile", "phone", "--rate", "13=10"}, "sensor 13 is not continuous"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--seed", "1", "--times", "0"});
        SCOPED_TRACE(args[0] + " " + args.back());
        const Result r = RunSim(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr(c.named));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
}

// The raw text of each field of a JSON-lines sample (values hold no quotes).
std::map<std::string, std::string> JsonFields(const std::string& line) {
    std::map<std::string, std::string> fields;
    size_t at = line.find('"');
    while (at != std::string::npos) {
        const size_t key_end = line.find('"', at + 1);
        const size_t next = line.find(", \"", key_end);
        const size_t value_end = next == std::string::npos ? line.size() - 1 : next;
        fields[line.substr(at + 1, key_end - at - 1)] = line.substr(key_end + 3, value_end - key_end - 3);
        // Next points at the comma; two characters on is the quote that opens the next key.
        at = next == std::string::npos ? next : next + 2;
    }
    return fields;
}

// Wraps a raw field under the key "v" so that JsonFloats can read it.
std::vector<float> FieldFloats(const std::string& text) {
    return JsonFloats("\"v\": " + text, "v");
}

// The object is left open so each test closes it with "}" or with its own faults list.
constexpr const char* kFaultTimeline = R"({"seed": 12, "profile": "phone",
  "timeline": [{"type": "hold", "duration_s": 1}, {"type": "walk", "duration_s": 8},
               {"type": "hold", "proximity_cm": 1}])";

// Each fault changes its own sensor in its window only, as faults.h defines it; every other
// field is the fault-free run's, byte for byte. Times avoid the windows' edges.
TEST(QelvoSim, ProfileFaultsChangeTheirSensorInTheirWindowOnly) {
    const ScenarioFile plain_file(std::string(kFaultTimeline) + "}");
    const ScenarioFile faulted_file(std::string(kFaultTimeline) + R"(, "faults": [
      {"sensor": 1, "kind": "dropout", "from_s": 2, "duration_s": 0.5},
      {"sensor": 2, "kind": "stuck", "from_s": 3, "duration_s": 1},
      {"sensor": 1, "kind": "saturate", "from_s": 4, "duration_s": 1, "level": 0.1},
      {"sensor": 2, "kind": "spike", "from_s": 5, "duration_s": 2, "rate_hz": 100, "magnitude": 10},
      {"sensor": 3, "kind": "bias_step", "from_s": 6, "bias": [15, -5, 0]},
      {"sensor": 12, "kind": "timestamp_jump", "from_s": 7, "duration_s": 0.1, "jump_ms": 500},
      {"sensor": 13, "kind": "binary_proximity", "from_s": 9, "duration_s": 2, "flicker_hz": 5},
      {"sensor": 5, "kind": "disconnect", "from_s": 8, "duration_s": 0.5}]})");
    std::vector<double> times;
    // The first time is 3 s, the stuck window's start, so lines[1] holds the gyroscope value that
    // the window keeps repeating; the 230 following times run from 0.01 s in steps of 0.05 s.
    std::string list = "3";  // the stuck window's start, first
    for (int k = 0; k < 230; ++k) {
        times.push_back(0.01 + 0.05 * k);
        list += "," + std::to_string(times.back());
    }
    const Result plain = RunSim({"--scenario", plain_file.path(), "--times", list, "--format", "jsonl"});
    const Result faulted = RunSim({"--scenario", faulted_file.path(), "--times", list, "--format", "jsonl"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(faulted.status, 0) << faulted.err;
    // One header line, the line at 3 s, and one line per time.
    ASSERT_EQ(faulted.lines.size(), times.size() + 2);
    EXPECT_THAT(faulted.lines[0], HasSubstr("\"faults\": 8}"));
    const auto held = JsonFields(faulted.lines[1])["gyroscope"];
    size_t outliers = 0;
    for (size_t row = 2; row < faulted.lines.size(); ++row) {
        auto want = JsonFields(plain.lines[row]);
        auto got = JsonFields(faulted.lines[row]);
        const double t = std::stod(got["t"]);
        SCOPED_TRACE("t=" + got["t"]);
        // The faulted run has one more field, pressure_t, the timestamp of the jumped sensor.
        ASSERT_EQ(got.size(), want.size() + 1);  // pressure_t
        const std::vector<float> p_accel = FieldFloats(want["accelerometer"]);
        const std::vector<float> p_gyro = FieldFloats(want["gyroscope"]);
        const std::vector<float> p_mag = FieldFloats(want["magnetic_field"]);
        // Dropout: the accelerometer is null from 2 s up to 2.5 s.
        if (t >= 2 && t < 2.5) {
            EXPECT_EQ(got["accelerometer"], "null");
        } else if (t >= 4 && t < 5) {
            // Saturate: each axis is clamped to ±3.92 from 4 s up to 5 s.
            std::vector<float> clipped = p_accel;
            for (float& v : clipped) v = std::clamp(v, -3.92f, 3.92f);
            EXPECT_EQ(FieldFloats(got["accelerometer"]), clipped);
        } else {
            EXPECT_EQ(got["accelerometer"], want["accelerometer"]);
        }
        if (t >= 3 && t < 4) {
            EXPECT_EQ(got["gyroscope"], held);
        } else if (t >= 5 && t < 7) {
            const std::vector<float> g = FieldFloats(got["gyroscope"]);
            ASSERT_EQ(g.size(), 3u);
            bool outlier = false;
            for (size_t a = 0; a < 3; ++a) {
                // A spike adds or takes 10 on an axis, computed in double and rounded to float, so
                // an axis is either unchanged or exactly one of these two.
                const float up = static_cast<float>(double{p_gyro[a]} + 10.0);
                const float down = static_cast<float>(double{p_gyro[a]} - 10.0);
                outlier = outlier || g[a] != p_gyro[a];
                EXPECT_TRUE(g[a] == p_gyro[a] || g[a] == up || g[a] == down) << g[a];
            }
            outliers += outlier;
        } else {
            EXPECT_EQ(got["gyroscope"], want["gyroscope"]);
        }
        // The bias step has no duration: from 6 s on, every later sample has 15, −5 and 0 added to
        // the field's axes.
        if (t >= 6) {
            const std::array<double, 3> bias = {15, -5, 0};
            std::vector<float> moved = p_mag;
            for (size_t a = 0; a < 3; ++a) moved[a] = static_cast<float>(double{moved[a]} + bias[a]);
            EXPECT_EQ(FieldFloats(got["magnetic_field"]), moved);
        } else {
            EXPECT_EQ(got["magnetic_field"], want["magnetic_field"]);
        }
        // The jump of 500 ms shows from 7 s on and stays after its 0.1 s window: pressure_t is t +
        // 0.5 from then on.
        EXPECT_EQ(std::stod(got["pressure_t"]), t >= 7 ? t + 0.5 : t);
        if (t >= 9 && t < 11) {
            // At 5 Hz the proximity alternates every 0.2 s, starting near: at 9.21 s, (9.21 − 9) ×
            // 5 = 1.05 floors to 1, which is odd, so far ("5").
            const bool near = static_cast<int>(std::floor((t - 9) * 5)) % 2 == 0;
            EXPECT_EQ(got["proximity"], near ? "0" : "5");
        } else {
            EXPECT_EQ(got["proximity"], want["proximity"]);
        }
        if (t >= 8 && t < 8.5) {
            EXPECT_EQ(got["linear_acceleration"], "null");
        } else {
            EXPECT_EQ(got["linear_acceleration"], want["linear_acceleration"]);
        }
        for (const char* key : {"accelerometer", "gyroscope", "magnetic_field", "proximity",
                                "pressure_t", "linear_acceleration"})
            got.erase(key), want.erase(key);
        EXPECT_EQ(got, want);
    }
    // The spike window holds 40 samples, so a count between 4 and 29 shows spikes happen, but not
    // on every sample.
    EXPECT_GT(outliers, 3u);
    EXPECT_LT(outliers, 30u);
}

// CSV: a sensor without a sample has empty cells, a jumped sensor its timestamp column; an empty
// fault list changes nothing.
TEST(QelvoSim, ProfileFaultsInCsv) {
    const ScenarioFile plain(std::string(kFaultTimeline) + "}");
    const ScenarioFile empty(std::string(kFaultTimeline) + ", \"faults\": []}");
    const ScenarioFile faulted(std::string(kFaultTimeline) + R"(, "faults": [
      {"sensor": 1, "kind": "dropout", "from_s": 2, "duration_s": 0.5},
      {"sensor": 12, "kind": "timestamp_jump", "from_s": 7, "jump_ms": 500}]})");
    const Result a = RunSim({"--scenario", plain.path(), "--times", "0,2.25,7.5"});
    const Result b = RunSim({"--scenario", empty.path(), "--times", "0,2.25,7.5"});
    const Result c = RunSim({"--scenario", faulted.path(), "--times", "0,2.25,7.5"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(a.out, b.out);
    // The faulted output ends with "# faults=2", the header and three rows, so the header is
    // fourth from the end and the rows for 0, 2.25 and 7.5 s are the last three lines.
    ASSERT_EQ(c.lines.size(), a.lines.size() + 1);  // "# faults=2"
    EXPECT_EQ(c.lines[a.lines.size() - 4], "# faults=2");
    const std::string& header = c.lines[a.lines.size() - 3];
    EXPECT_THAT(header, StartsWith("t,accelerometer_x,accelerometer_y,accelerometer_z,gyroscope_x"));
    EXPECT_THAT(header, HasSubstr(",pressure,pressure_t,proximity,"));
    // The dropped accelerometer leaves empty cells after t at 2.25 s.
    EXPECT_THAT(c.lines[c.lines.size() - 2], StartsWith("2.25,,,,"));
    EXPECT_THAT(c.lines[c.lines.size() - 3], StartsWith("0,"));
    EXPECT_THAT(c.lines[c.lines.size() - 3], Not(StartsWith("0,,")));
    // The pressure's timestamp: t before the jump, t + 0.5 s from it on.
    const auto column = [&](const std::string& line) {
        size_t index = 0;
        // Counts the header's commas before the one that introduces pressure_t; for
        // "t,a,pressure_t" that is 1, and skipping index + 1 = 2 commas in a row lands on the
        // pressure_t cell.
        for (size_t at = 0; (at = header.find(',', at)) < header.find(",pressure_t"); ++at) ++index;
        size_t from = 0;
        for (size_t i = 0; i <= index; ++i) from = line.find(',', from) + 1;
        return line.substr(from, line.find(',', from) - from);
    };
    EXPECT_EQ(column(c.lines[c.lines.size() - 3]), "0");
    // At 7.5 s the jump is in force, so the cell reads 7.5 + 0.5 = 8.
    EXPECT_EQ(column(c.lines.back()), "8");
}

}  // namespace
}  // namespace qelvo::testing
