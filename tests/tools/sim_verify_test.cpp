// qelvo-sim --verify: records written here from qelvo-sim's own values (as the service's
// recorder prints events) verify with nothing differing; a changed value, and records that
// cannot be verified, are named.
#include <array>
#include <iterator>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/event_batch.h"
#include "engine/motion_source.h"
#include "engine/profile/profile_file.h"
#include "engine/scenario/gestures.h"
#include "engine/scenario/pose_scenario.h"
#include "engine/scenario/recipe.h"
#include "engine/scenario/scenario_source.h"
#include "tests/support/temp_dir.h"
#include "tools/client/event_format.h"
#include "tools/sim/sim_cli.h"
#include "tools/sim/sim_profile_output.h"

namespace qelvo::testing {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// A seedless scenario: its noise follows the header's seed.
constexpr const char* kScenario = R"({
  "noise": {"accelerometer": {"white_sd": 0.05, "bias_walk_sd": 0.01},
            "gyroscope": {"white_sd": 0.002}, "magnetometer": {"white_sd": 0.4},
            "light": {"white_sd": 3, "quantise": true}},
  "loop": true,
  "timeline": [
    {"type": "rotate", "to": {"azimuth_deg": 90, "pitch_deg": 10, "roll_deg": 0},
     "duration_s": 0.3},
    {"type": "walk", "duration_s": 0.4}
  ]
})";

// Builds verification records (a JSON header line, then sensor event lines) from qelvo-sim's own
// sample output or from scenarios built in code, and runs `sim::run --verify` on each. Sim
// captures the run's streams, and SimSamples asks qelvo-sim for samples at chosen source times.
// Header writes the first line, and DefaultEvents, PlatformEvents and ProfileEvents print the
// events of the three modes. OneValueChanged alters a single value. The cases expect status 0 with
// a summary when every value matches, 1 naming each differing value, and 2 with an empty stdout
// when the record cannot be verified.
constexpr uint32_t kSeed = 9001;
// Every generated stamp starts from kPumpStartNs + kOffsetNs, and source_time is given these same
// two values that the header carries, so the verifier can map stamps back to the same source
// times.
constexpr int64_t kPumpStartNs = 5'000'000'000;
constexpr int64_t kOffsetNs = 1'250'000'000;  // loaded while the pump ran

// The exit status of one qelvo-sim run and the text it wrote to its two streams.
struct SimRun {
    int status;
    std::string out, err;
};

SimRun Sim(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    // Output goes to string streams rather than the process's, so each case can match substrings
    // of stdout and stderr separately.
    const int status = sim::run(args, out, err, [] { return 1u; });
    return {status, out.str(), err.str()};
}

// qelvo-sim's JSON lines at `times` (the head line dropped), with `extra` arguments.
std::vector<json> SimSamples(const std::vector<double>& times, std::vector<std::string> extra) {
    std::string list;
    for (const double t : times) {
        char buf[40];
        // %.17g prints enough significant digits for a double to round-trip, so qelvo-sim samples
        // at exactly the times computed here, not at neighbours that could give different values.
        std::snprintf(buf, sizeof(buf), "%.17g", t);
        list += (list.empty() ? "" : ",") + std::string(buf);
    }
    // The seed is always kSeed, the same one Header writes, and jsonl yields one JSON object per
    // line after the head.
    extra.insert(extra.end(), {"--seed", std::to_string(kSeed), "--times", list, "--format",
                               "jsonl"});
    const SimRun r = Sim(extra);
    // EXPECT rather than ASSERT, so a failed run still returns whatever lines it printed.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> samples;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);  // the head
    while (std::getline(lines, line)) samples.push_back(json::parse(line));
    return samples;
}

// Reads as many elements as each fixed-size array of MotionSample holds; `at` throws if a key or
// element is absent.
MotionSample SampleOf(const json& s) {
    MotionSample m;
    const auto copy = [&](const char* key, std::span<float> to) {
        for (size_t k = 0; k < to.size(); ++k) to[k] = s.at(key).at(k).get<float>();
    };
    copy("accel", m.accel);
    copy("gravity", m.gravity);
    copy("linear_accel", m.linear_accel);
    copy("gyro", m.gyro);
    copy("mag", m.mag);
    copy("quat", m.quat);
    m.light_lux = s.at("light_lux").get<float>();
    return m;
}

// ordered_json keeps the keys in insertion order. The source is "scenario" when a scenario
// document is given, otherwise "handheld", unless named. The profile is written as null when not
// given, and "active" is written only when given.
std::string Header(const std::string& mode, const json& scenario, const json& profile = nullptr,
                   const json& active = json(), const std::string& source = "") {
    nlohmann::ordered_json h;
    h["seed"] = kSeed;
    h["source"] = !source.empty() ? source : scenario.is_null() ? "handheld" : "scenario";
    h["scenario"] = scenario;
    h["pump_start_ns"] = kPumpStartNs;
    h["source_offset_ns"] = kOffsetNs;
    h["mode"] = mode;
    h["profile"] = profile;
    if (!active.is_null()) h["active"] = active;
    return h.dump() + "\n";
}

// The samples at the given source times.
using Samples = std::function<std::vector<MotionSample>(const std::vector<double>&)>;

// qelvo-sim's, with `extra` arguments.
Samples FromSim(std::vector<std::string> extra) {
    // `extra` is captured by value, and each call runs qelvo-sim once for all the requested times.
    return [extra](const std::vector<double>& times) {
        std::vector<MotionSample> out;
        for (const json& s : SimSamples(times, extra)) out.push_back(SampleOf(s));
        return out;
    };
}

// A pose or gesture built in code, seeded kSeed.
Samples FromBuilt(scenario::Scenario built) {
    // Held in a shared_ptr so every copy of the returned function samples the same source.
    auto source = std::make_shared<scenario::ScenarioSource>(
        std::make_shared<const scenario::Scenario>(std::move(built)), kSeed);
    return [source](const std::vector<double>& times) {
        std::vector<MotionSample> out;
        for (const double t : times) out.push_back(source->sample(t));
        return out;
    };
}

// Default mode: 12 cycles of all eight sensors in pump order, each event a few µs after the
// previous, every event of a cycle holding the sample at its first event's t less `read_ns(c)`
// (the hand-held model's clock reading comes before the stamps); a flush marker in the middle.
// `held_ns(c)` more lie between cycle c's reading and its stamps (the pump held off the
// processor), and every later cycle comes that much later.
std::string DefaultEvents(const Samples& samples_at,
                          const std::function<int64_t(int)>& read_ns = [](int) { return 0; },
                          const std::function<int64_t(int)>& held_ns = [](int) { return 0; }) {
    // For cycle c, the first stamp is 6'250'000'000 + 20'000'000·c + 7'321·c + the held time so
    // far. With nothing read or held, cycle 2 starts at 6'290'014'642. The sample time subtracts
    // this cycle's read and held time, so the sample precedes the delay while the stamps carry it.
    std::vector<int64_t> firsts;
    std::vector<double> times;
    int64_t late = 0;
    for (int c = 0; c < 12; ++c) {
        // `late` accumulates, so a hold in cycle c shifts that cycle and every later one.
        late += held_ns(c);
        firsts.push_back(kPumpStartNs + kOffsetNs + 20'000'000 * c + 7'321 * c + late);
        times.push_back(
            source_time(firsts.back() - read_ns(c) - held_ns(c), kPumpStartNs, kOffsetNs));
    }
    // All 12 samples come from one call, which is one qelvo-sim run for FromSim.
    const auto samples = samples_at(times);
    std::string text;
    for (size_t c = 0; c < firsts.size(); ++c) {
        int64_t ts = firsts[c];
        // 12 cycles of kPumpOrder give the 96 events the default-mode cases expect. Within a cycle
        // the stamps step 3'000 ns, and every event uses the same sample.
        for (const int32_t handle : kPumpOrder) {
            SensorEvent e;
            fill_sensor_event(handle, samples.at(c), ts, e);
            text += client::event_jsonl(e, ts + 100) + "\n";
            ts += 3'000;
        }
        // A meta line after cycle 5 that has stamp 0 and no values; the cases count it as the one
        // skipped event.
        if (c == 5)
            text += R"({"timestamp": 0, "sensorHandle": 3, "sensorType": 0, "payload": "meta",)"
                    R"( "values": [], "what": 1, "read_ns": 1})" "\n";
    }
    return text;
}

// Platform mode (the hand-held model unless said): events of two sensors, each at its own t.
std::string PlatformEvents(const Samples& samples_at = FromSim({})) {
    std::string text;
    // Ten events alternating handles 1 and 6, stamped 4'999'999 ns apart, each sampled at its own
    // stamp's source time.
    for (int k = 0; k < 10; ++k) {
        const int32_t handle = k % 2 == 0 ? 1 : 6;
        const int64_t ts = kPumpStartNs + kOffsetNs + 4'999'999 * k;
        const auto s = samples_at({source_time(ts, kPumpStartNs, kOffsetNs)});
        SensorEvent e;
        fill_sensor_event(handle, s.at(0), ts, e);
        text += client::event_jsonl(e, ts) + "\n";
    }
    return text;
}

// Profile mode (phone): the accelerometer at 200 Hz and its uncalibrated twin at 100 Hz
// enabled, every other sensor off; a step counter event, which is skipped.
constexpr const char* kActive =
    R"([{"handle": 1, "period_ns": 5000000, "latency_ns": 0},
        {"handle": 9, "period_ns": 10000000, "latency_ns": 0}])";
std::string ProfileEvents() {
    // QELVO_PROFILE_DIR is a build-time macro naming where profiles are loaded from.
    const auto phone = profile::load_profile("phone", QELVO_PROFILE_DIR);
    EXPECT_TRUE(phone);
    const auto fields = sim::profile_fields(*phone);
    // Handle 1 at 200 Hz, handle 9 at 100 Hz, and each other continuous sensor off, e.g.
    // "1=200,9=100,2=off" if handle 2 is continuous. The same string goes to every SimSamples call
    // below.
    std::string rates = "1=200,9=100";
    for (const auto& s : phone->sensors) {
        if (s.reporting_mode == profile::ReportingMode::continuous && s.handle != 1 &&
            s.handle != 9)
            rates += "," + std::to_string(s.handle) + "=off";
    }
    std::string text;
    for (int k = 0; k < 8; ++k) {
        // Alternates between positions 0 and 8 of the profile's sensor list; the stamps step 5 ms
        // from an odd start of +11 ns.
        const size_t index = k % 2 == 0 ? 0 : 8;  // handles 1 and 9
        const auto& sensor = phone->sensors.at(index);
        const int64_t ts = kPumpStartNs + kOffsetNs + 5'000'000 * k + 11;
        // One qelvo-sim run per event, with the same profile and rates the active list describes.
        const auto s = SimSamples({source_time(ts, kPumpStartNs, kOffsetNs)},
                                  {"--profile", "phone", "--rate", rates});
        // profile_fields gives, at the same position, the key under which that sensor's values
        // appear in the sample line.
        const json v = s.at(0).at(fields.at(index).name);
        json line = {{"timestamp", ts}, {"sensorHandle", sensor.handle},
                     {"sensorType", static_cast<int>(sensor.type)}};
        if (index == 0) {
            line["values"] = v;
        } else {
            // The twin's value holds six numbers: the first three are written as "values" and the
            // last three as "bias".
            line["values"] = {v[0], v[1], v[2]};
            line["bias"] = {v[3], v[4], v[5]};
        }
        text += line.dump() + "\n";
    }
    // A step counter event, which the profile case counts as its one skipped event.
    text += R"({"timestamp": 1, "sensorHandle": 15, "sensorType": 19, "payload": "stepCount",)"
            R"( "values": [3], "read_ns": 1})" "\n";
    return text;
}

// Changes the first float of the 4th event line's "values" by one ulp.
std::string OneValueChanged(std::string text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    json e = json::parse(lines.at(3));
    const float v = e.at("values").at(0).get<float>();
    // nextafter toward a large bound moves the value up by exactly one float ulp, the smallest
    // change the verifier must still catch.
    e["values"][0] = std::nextafter(v, 1e9f);
    // The whole event line is re-serialised from the parsed object, with only that value
    // different.
    lines[3] = e.dump();
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(QelvoSimVerify, RecordsVerifyOrAreNamed) {
    TempDir dir("qelvo-verify");
    const std::string scenario_path = dir.file("scenario.json");
    // qelvo-sim loads the scenario from this file, while its parsed copy goes into the header.
    std::ofstream(scenario_path) << kScenario;
    const json scenario = json::parse(kScenario);
    // missing.jsonl is never written into the temporary directory.
    const json replay = json::parse(
        R"({"timeline": [{"type": "replay", "file": "missing.jsonl", "duration_s": 1}]})");
    // Reused by later cases under altered or older headers.
    const std::string default_events = DefaultEvents(FromSim({"--scenario", scenario_path}));
    const std::string default_record = Header("default", scenario) + default_events;
    // Clock readings from a few hundred ns to most of a cycle before the first stamp.
    const std::string handheld_record =
        Header("default", nullptr) +
        DefaultEvents(FromSim({}), [](int c) {
            // The read offset cycles through four values by c % 4, the largest close to a full 20
            // ms cycle.
            return std::array<int64_t, 4>{389, 2'345, 61'017, 17'654'321}[c % 4];
        });

    // A pose turned from a start no float holds, and a shake: the recipes the service writes.
    const scenario::Quat from = scenario::normalised({0.1234567890123, -0.31415926535, 0.27, 0.9});
    const scenario::Quat to = scenario::quat_of({1.2345678901, -0.2, 2.9});
    // Re-dumps through nlohmann::json, whose keys come out sorted, so the verified header's key
    // order differs from Header's.
    const auto with_recipe = [](const std::string& head, const std::string& recipe) {
        json h = json::parse(head);
        h["recipe"] = json::parse(recipe);
        return h.dump() + "\n";
    };
    // The shake's cycles reach its swing back, where its rates along the other axes are -0.
    const std::string pose_header =
        with_recipe(Header("platform", nullptr, nullptr, json(), "pose"),
                    scenario::pose_recipe(from, to, 0.03));
    const std::string pose_events =
        PlatformEvents(FromBuilt(scenario::pose_scenario(from, to, 0.03, kSeed)));
    const std::string shake_header =
        with_recipe(Header("default", nullptr, nullptr, json(), "gesture:shake"),
                    scenario::gesture_recipe("shake", 0.5, 1.7, from));
    const std::string shake_events =
        DefaultEvents(FromBuilt(*scenario::gesture_scenario("shake", 0.5, 1.7, from, kSeed)));

    // Each case gives its name, a function producing the record, the expected status, and
    // substrings expected in stdout and stderr.
    const struct {
        const char* name;
        std::function<std::string()> text;
        int status;
        std::vector<std::string> out, err;  // substrings
    } kCases[] = {
        {"default mode, a scenario loaded late", [&] { return default_record; }, 0,
         {"verify: 96 events checked, 432 values compared, 0 differ, 1 skipped\n"}, {}},
        {"platform mode, the hand-held model",
         [&] { return Header("platform", nullptr) + PlatformEvents(); }, 0,
         {"verify: 10 events checked, 95 values compared, 0 differ, 0 skipped\n"}, {}},
        {"profile mode with the enabled sensors",
         [&] { return Header("profile", nullptr, "phone", json::parse(kActive)) + ProfileEvents(); },
         0, {"verify: 8 events checked, 36 values compared, 0 differ, 1 skipped\n"}, {}},
        {"platform mode, a pose turned", [&] { return pose_header + pose_events; }, 0,
         {"verify: 10 events checked, 95 values compared, 0 differ, 0 skipped\n"}, {}},
        {"default mode, a shake", [&] { return shake_header + shake_events; }, 0,
         {"verify: 96 events checked, 432 values compared, 0 differ, 1 skipped\n"}, {}},
        {"a recipe with a key no recipe has",
         [&] {
             // Adds a key that no recipe has, which must be named by its path "pose.ease".
             json h = json::parse(pose_header);
             h["recipe"]["pose"]["ease"] = 1;
             return h.dump() + "\n" + pose_events;
         },
         2, {}, {"cannot verify", "recipe", "pose.ease"}},
        {"a pose without a recipe",
         [&] { return Header("platform", nullptr, nullptr, json(), "pose") + pose_events; }, 2,
         {}, {"\"pose\" has no scenario document or recipe"}},
        {"one value changed", [&] { return OneValueChanged(default_record); }, 1,
         {"1 differ", "  handle 5 timestamp " + std::to_string(kPumpStartNs + kOffsetNs + 6'000) +
                          " value 0: got "},
         {}},
        {"an older header without mode",
         [&] {
             // A header lacking "mode", followed by valid default events.
             return R"({"seed":9001,"source":"handheld","scenario":null,"pump_start_ns":5,)"
                    R"("source_offset_ns":0})" "\n" + default_events;
         },
         2, {}, {"cannot verify", "\"mode\""}},
        {"a stamp before the clock's start",
         [&] {
             return Header("default", nullptr) +
                    R"({"timestamp": -1, "sensorHandle": 1, "sensorType": 1, "values": [0, 0, 0]})"
                    "\n";
         },
         2, {}, {"cannot verify", "line 2", "\"timestamp\" out of range"}},
        {"an offset not known", [&] {
             // The header keeps the key but sets it to null.
             json h = json::parse(Header("default", scenario));
             h["source_offset_ns"] = nullptr;
             return h.dump() + "\n" + default_events;
         }, 2, {}, {"source_offset_ns"}},
        {"the hand-held model in the default mode, its clock read before the stamps",
         [&] { return handheld_record; }, 0,
         {"verify: 96 events checked, 432 values compared, 0 differ, 1 skipped\n"}, {}},
        // Four cycles recorded from the service, whose clock readings lie 1.7 to 4.1 µs from the
        // best point of the microsecond grid.
        {"the hand-held model in the default mode, recorded",
         [&] {
             // QELVO_TEST_DATA_DIR is a build-time macro; the file is read whole, header included.
             std::ifstream in(QELVO_TEST_DATA_DIR "/handheld_default_cycles.jsonl");
             return std::string(std::istreambuf_iterator<char>(in), {});
         },
         0, {"verify: 32 events checked, 144 values compared, 0 differ, 0 skipped\n"}, {}},
        {"the hand-held model in the default mode, held off the processor for over a cycle "
         "between its clock reading and its stamps",
         [&] {
             // A hold of 45'000'000 ns in cycle 4 exceeds the 20 ms cycle spacing.
             return Header("default", nullptr) +
                    DefaultEvents(
                        FromSim({}), [](int) { return 389; },
                        [](int c) { return c == 4 ? 45'000'000 : 0; });
         },
         0, {"verify: 96 events checked, 432 values compared, 0 differ, 1 skipped\n"}, {}},
        {"the hand-held model in the default mode, one value changed",
         [&] { return OneValueChanged(handheld_record); }, 1,
         {"1 differ", "  handle 5 timestamp "}, {}},
        {"the hand-held model in the default mode, another seed",
         [&] {
             // Only the header line is replaced; the substring from the first '\n' keeps the
             // newline and every event, so handle 1's first event is the one expected to differ.
             json h = json::parse(handheld_record.substr(0, handheld_record.find('\n')));
             h["seed"] = kSeed + 1;
             return h.dump() + handheld_record.substr(handheld_record.find('\n'));
         },
         1, {"  handle 1 timestamp "}, {}},
        {"a profile record without active",
         [&] { return Header("profile", nullptr, "phone") + ProfileEvents(); }, 2, {},
         {"\"active\""}},
        {"a replay trace not beside the record",
         [&] { return Header("platform", replay) + PlatformEvents(); }, 2, {}, {"missing.jsonl"}},
        {"not a record", [&] { return std::string("t,ax\n0,1\n"); }, 2, {}, {"record header"}},
        {"a malformed event line", [&] { return Header("platform", nullptr) + "{\"x\": 1}\n"; }, 2,
         {}, {"line 2: no integer \"timestamp\""}},
    };
    // Every case reuses one record path, truncated before it is written.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("record.jsonl");
        std::ofstream(path, std::ios::trunc) << c.text();
        const SimRun r = Sim({"--verify", path});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const auto& s : c.out) EXPECT_THAT(r.out, HasSubstr(s));
        for (const auto& s : c.err) EXPECT_THAT(r.err, HasSubstr(s));
        // A record that cannot be verified leaves stdout empty.
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(QelvoSimVerify, TakesNoOtherOption) {
    // Only the option message is checked here.
    const SimRun r = Sim({"--verify", "/nonexistent", "--seed", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--verify: takes no other option"));
}

}  // namespace
}  // namespace qelvo::testing
