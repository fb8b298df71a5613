// The control commands against the real service: a recorded scenario recomputed offline bit for
// bit, poses read back from the stream, and the refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e_support.h"
#include "engine/event_batch.h"
#include "engine/motion_source.h"
#include "orientation_deg.h"

namespace qelvo::testing {
namespace {

using json = nlohmann::json;

// Runs qelvo-sensorctl as a child process against the service that ServiceTest starts, and writes
// input files into a per-test temporary directory.
class SensorctlControlTest : public ServiceTest {
  protected:
    // qelvo-sensorctl run to its end: the exit status (-1 when it did not end in time).
    int Sensorctl(const std::vector<std::string>& args, std::string* out = nullptr,
                  std::string* err = nullptr) {
        auto ctl = sensorctl(args);
        // A run that does not exit within 60 s yields -1, so the assertion fails instead of the
        // test hanging.
        const int status = ctl->wait_exit(60s).value_or(-1);
        if (out != nullptr) *out = ctl->out();
        if (err != nullptr) *err = ctl->err();
        return status;
    }
    // Writes text to name inside dir_ and returns the full path for use as a command argument.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_.path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    TempDir dir_;
};

// Noise of every kind on every noisy sensor, over segments of every synthetic kind.
constexpr const char* kNoisyScenario = R"({
  "seed": 31337,
  "noise": {
    "accelerometer": {"white_sd": 0.05, "bias": [0.1, -0.1, 0.02], "bias_walk_sd": 0.01,
                      "bias_walk_step_s": 0.25, "quantise": true, "clip": true},
    "gyroscope": {"white_sd": 0.002, "bias_walk_sd": 0.001, "bias_walk_step_s": 0.5},
    "magnetometer": {"white_sd": 0.4, "bias": [1, 2, 3], "quantise": true},
    "gravity": {"white_sd": 0.01, "clip": true},
    "linear_acceleration": {"white_sd": 0.03, "bias_walk_sd": 0.02},
    "light": {"white_sd": 3, "bias": 5, "quantise": true}
  },
  "loop": true,
  "timeline": [
    {"type": "hold", "pose": {"azimuth_deg": 30, "pitch_deg": -20, "roll_deg": 10},
     "duration_s": 0.4},
    {"type": "rotate", "to": {"azimuth_deg": 90, "pitch_deg": 10, "roll_deg": 0},
     "duration_s": 0.6},
    {"type": "shake", "axis": "y", "angle_deg": 5, "duration_s": 0.5},
    {"type": "walk", "duration_s": 0.8},
    {"type": "handheld", "duration_s": 0.7}
  ]
})";

// One pump cycle as recorded: its first event's timestamp and every event's values by handle.
struct Cycle {
    // Timestamp of the cycle's first event; it is converted to scenario time to ask the simulator
    // for the same instant.
    int64_t first_ns = 0;
    // All values of each handle in the cycle, appended in arrival order.
    std::map<int, std::vector<float>> values;
};

// Position of handle in kPumpOrder; a handle not in the order gives kPumpOrder.size().
size_t PumpIndex(int handle) {
    return static_cast<size_t>(std::find(kPumpOrder.begin(), kPumpOrder.end(), handle) -
                               kPumpOrder.begin());
}

// The events after the header, cut into cycles: a cycle starts where the pump order restarts.
std::vector<Cycle> Cycles(const std::vector<std::string>& lines) {
    // lines[0] is the header and is skipped; each later line is one event.
    std::vector<Cycle> cycles;
    // Starting at kPumpOrder.size() means the first event always opens a cycle, together with the
    // cycles.empty() check.
    size_t last = kPumpOrder.size();
    for (size_t i = 1; i < lines.size(); ++i) {
        const json e = json::parse(lines[i]);
        const int handle = e.at("sensorHandle").get<int>();
        const size_t index = PumpIndex(handle);
        // A new cycle opens whenever the pump index fails to rise: indices 0, 1, 2 followed by 0
        // start a new cycle at the second 0, and a repeated handle also starts one.
        if (cycles.empty() || index <= last) {
            cycles.emplace_back();
            cycles.back().first_ns = e.at("timestamp").get<int64_t>();
        }
        last = index;
        std::vector<float>& v = cycles.back().values[handle];
        for (const json& x : e.at("values")) v.push_back(x.get<float>());
    }
    return cycles;
}

// The sample's floats as each handle carries them.
std::map<int, std::vector<float>> ByHandle(const json& s) {
    // Maps a simulator sample's fields onto sensor handles: handles 6 and 7 both carry the
    // quaternion, and handle 8 carries light_lux as a single float.
    const auto floats = [](const json& a) { return a.get<std::vector<float>>(); };
    std::vector<float> rotation = floats(s.at("quat"));
    return {{1, floats(s.at("accel"))},     {4, floats(s.at("gravity"))},
            {5, floats(s.at("linear_accel"))}, {2, floats(s.at("gyro"))},
            {3, floats(s.at("mag"))},       {6, rotation},
            {7, rotation},                  {8, {s.at("light_lux").get<float>()}}};
}

TEST_F(SensorctlControlTest, RecordedScenarioRecomputesBitForBit) {
    const std::string scenario = Write("noisy.json", kNoisyScenario);
    std::string err;
    // The pump runs before the scenario is loaded: the scenario plays from its own t = 0.
    ASSERT_EQ(Sensorctl({"--wait", "10", "record", dir_.path() + "/before.jsonl", "--duration", "1"},
                        nullptr, &err),
              0)
        << err;
    {
        // The hand-held model verifies too: each cycle's unrecorded clock reading is found.
        ChildProcess verify({QELVO_SIM_BIN, "--verify", dir_.path() + "/before.jsonl"}, {});
        // The hand-held recording must also verify from its file alone.
        ASSERT_EQ(verify.wait_exit(60s), 0) << verify.out() << verify.err();
        std::printf("hand-held model: %s", verify.out().c_str());
    }
    ASSERT_EQ(Sensorctl({"scenario", scenario}, nullptr, &err), 0) << err;
    const std::string record = dir_.path() + "/record.jsonl";
    // 3 s here; QELVO_RECORD_SECONDS sets a longer take for a by-hand figure.
    const char* seconds = std::getenv("QELVO_RECORD_SECONDS");
    // QELVO_RECORD_SECONDS, when set, is passed through as the --duration text unchanged;
    // otherwise the take is 3 s.
    ASSERT_EQ(Sensorctl({"record", record, "--duration", seconds != nullptr ? seconds : "3"},
                        nullptr, &err),
              0)
        << err;

    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), 1u);
    const json header = json::parse(lines[0]);
    EXPECT_EQ(header.at("seed"), 31337);
    // The header carries both the seed in use and the loaded scenario document, so the recording
    // alone is enough to rebuild it.
    EXPECT_EQ(header.at("scenario").at("seed"), 31337);
    EXPECT_EQ(header.at("source").get<std::string>().rfind("scenario", 0), 0u);
    const int64_t pump_start_ns = header.at("pump_start_ns").get<int64_t>();
    ASSERT_GT(pump_start_ns, 0);
    // Loaded while the pump ran: the scenario's t = 0 is where the pump took it.
    const int64_t offset_ns = header.at("source_offset_ns").get<int64_t>();
    // The scenario was loaded after a 1 s recording, so its t = 0 must lie more than 0.5 s after
    // the pump start.
    ASSERT_GT(offset_ns, 500'000'000) << "after the first recording";

    const std::vector<Cycle> cycles = Cycles(lines);
    ASSERT_GT(cycles.size(), 10u);
    std::string times;
    for (const Cycle& c : cycles) {
        char t[40];
        // %.17g prints each double with enough digits to read back exactly, so the simulator
        // evaluates the very instant the service used.
        std::snprintf(t, sizeof(t), "%.17g", source_time(c.first_ns, pump_start_ns, offset_ns));
        times += (times.empty() ? "" : ",") + std::string(t);
    }
    // The simulator recomputes the scenario offline at each cycle's scenario time and writes one
    // JSON line per time.
    ChildProcess sim({QELVO_SIM_BIN, "--scenario", scenario, "--times", times, "--format", "jsonl"},
                     {});
    ASSERT_EQ(sim.wait_exit(60s), 0) << sim.err();
    const auto samples = ChildProcess::lines(sim.out());
    // The simulator writes one leading line before the samples, so samples[i + 1] pairs with
    // cycles[i].
    ASSERT_EQ(samples.size(), cycles.size() + 1);

    size_t compared = 0, differing = 0;
    for (size_t i = 0; i < cycles.size(); ++i) {
        const auto expected = ByHandle(json::parse(samples[i + 1]));
        for (const auto& [handle, got] : cycles[i].values) {
            const std::vector<float>& want = expected.at(handle);
            for (size_t k = 0; k < want.size(); ++k) {
                ++compared;
                // memcmp compares the float bit patterns, so even -0 against +0 or a last-bit
                // rounding difference counts; a value missing from the recording counts as
                // differing.
                if (k >= got.size() || std::memcmp(&got[k], &want[k], sizeof(float)) != 0) {
                    ++differing;
                    ADD_FAILURE_AT(__FILE__, __LINE__)
                        << "cycle " << i << " handle " << handle << " value " << k << ": "
                        << (k < got.size() ? got[k] : NAN) << " != " << want[k];
                    // Returns after the eleventh difference so that a systematic mismatch does not
                    // flood the output.
                    if (differing > 10) return;
                }
            }
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << compared << " values";
    std::printf("bit for bit: %zu cycles, %zu values compared, %zu differing\n", cycles.size(),
                compared, differing);
    // Requiring more than 20 compared values per cycle on average guards against cycles that carry
    // only a few handles.
    EXPECT_GT(compared, cycles.size() * 20);

    // The same file verified from its header alone: no seed, scenario or times given by hand.
    EXPECT_EQ(header.at("mode"), "default");
    // --verify takes its seed, scenario and times from the header alone.
    ChildProcess verify({QELVO_SIM_BIN, "--verify", record}, {});
    ASSERT_EQ(verify.wait_exit(60s), 0) << verify.out() << verify.err();
    EXPECT_NE(verify.out().find(" 0 differ,"), std::string::npos) << verify.out();
    // verify's summary must begin with the event count, the recorded lines minus the header, which
    // shows every event was checked.
    EXPECT_EQ(verify.out().rfind("verify: " + std::to_string(lines.size() - 1) + " events", 0), 0u)
        << "every recorded event checked: " << verify.out();
    std::printf("%s", verify.out().c_str());
}

// A pose turned from where the hand-held model was, and a shake from where the pose held, each
// recorded while it plays and verified from its header's recipe alone.
TEST_F(SensorctlControlTest, RecordedPoseAndGestureVerifyFromTheirRecipes) {
    std::string err;
    // The pump runs first: each source starts from the orientation of the one playing.
    ASSERT_EQ(Sensorctl({"--wait", "10", "record", dir_.path() + "/before.jsonl", "--duration",
                         "0.5"},
                        nullptr, &err),
              0)
        << err;
    // Each case gives the command, the source describe must report, and the key the header's
    // recipe must contain.
    const struct {
        const char* name;
        std::vector<std::string> command;
        const char* source;
        const char* recipe_key;
    } kCases[] = {
        {"pose", {"pose", "-70.5", "33.25", "-120", "--over", "1"}, "pose", "pose"},
        {"shake", {"gesture", "shake", "--duration", "1", "--intensity", "1.5"}, "gesture:shake",
         "gesture"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Sensorctl(c.command, nullptr, &err), 0) << err;
        const std::string record = dir_.path() + "/" + c.name + ".jsonl";
        ASSERT_EQ(Sensorctl({"record", record, "--duration", "1.5"}, nullptr, &err), 0) << err;
        std::ifstream in(record);
        std::string head;
        ASSERT_TRUE(std::getline(in, head));
        const json header = json::parse(head);
        EXPECT_EQ(header.at("source"), c.source);
        // Neither a pose nor a gesture is a scenario: the header's scenario is null and the recipe
        // carries what verify needs.
        EXPECT_TRUE(header.at("scenario").is_null());
        ASSERT_TRUE(header.at("recipe").contains(c.recipe_key)) << head;

        ChildProcess verify({QELVO_SIM_BIN, "--verify", record}, {});
        ASSERT_EQ(verify.wait_exit(60s), 0) << verify.out() << verify.err();
        EXPECT_NE(verify.out().find(" 0 differ,"), std::string::npos) << verify.out();
        // The check for "verify: 0 events" being absent makes sure a recording with no events
        // cannot pass as zero differences.
        EXPECT_EQ(verify.out().find("verify: 0 events"), std::string::npos) << verify.out();
        std::printf("%s: %s", c.name, verify.out().c_str());
    }
}

// The pose a rotation vector's values stand for, in degrees.
std::array<double, 3> Orientation(const std::vector<float>& v) {
    // Hands the first four values of a streamed rotation-vector line, as a quaternion, to
    // orientation_deg.
    return orientation_deg(v[0], v[1], v[2], v[3]);
}

TEST_F(SensorctlControlTest, PosesReadBackFromTheStreamAndHandheldReturns) {
    const struct {
        double azimuth, pitch, roll;
    } kPoses[] = {{0, 0, 0}, {30, -40, 20}, {-120, 60, -150}, {179.5, 5, 90}};
    for (const auto& p : kPoses) {
        SCOPED_TRACE(::testing::Message() << p.azimuth << " " << p.pitch << " " << p.roll);
        std::string err;
        // std::to_string prints six decimals, so 179.5 is passed as "179.500000".
        ASSERT_EQ(Sensorctl({"--wait", "10", "pose", std::to_string(p.azimuth),
                             std::to_string(p.pitch), std::to_string(p.roll)},
                            nullptr, &err),
                  0)
            << err;
        std::string out;
        // Streams only sensor 6 for 0.3 s; the last line read is the one checked.
        ASSERT_EQ(Sensorctl({"stream", "--sensors", "6", "--duration", "0.3", "--format",
                             "jsonl"},
                            &out, &err),
                  0)
            << err;
        const auto lines = ChildProcess::lines(out);
        ASSERT_FALSE(lines.empty());
        const auto got = Orientation(json::parse(lines.back()).at("values").get<std::vector<float>>());
        // The azimuth is compared modulo 360: a reading of -180.5 for 179.5 gives remainder(-360,
        // 360) = 0, so it passes.
        EXPECT_NEAR(std::remainder(got[0] - p.azimuth, 360.0), 0.0, 0.01);
        EXPECT_NEAR(got[1], p.pitch, 0.01);
        EXPECT_NEAR(got[2], p.roll, 0.01);
    }

    std::string out, err;
    ASSERT_EQ(Sensorctl({"describe", "--format", "json"}, &out, &err), 0) << err;
    // After the pose commands describe reports "pose"; handheld must switch it back.
    EXPECT_EQ(json::parse(out).at("source"), "pose");
    ASSERT_EQ(Sensorctl({"handheld"}, nullptr, &err), 0) << err;
    ASSERT_EQ(Sensorctl({"describe", "--format", "json"}, &out, &err), 0) << err;
    const json described = json::parse(out);
    EXPECT_EQ(described.at("source"), "handheld");
    // The JSON describe must still carry these keys after the switch back to hand-held.
    for (const char* key : {"seed", "mode", "pump_start_ns", "t"}) {
        EXPECT_TRUE(described.contains(key)) << key;
    }
    ASSERT_EQ(Sensorctl({"describe"}, &out, &err), 0) << err;
    // Plain describe prints "seed: <value>" on its own line; prefixing "\n" lets the check match
    // even when it is the first line.
    EXPECT_NE(("\n" + out).find("\nseed: " + described.at("seed").dump() + "\n"),
              std::string::npos)
        << out;
}

// wait-active returns once the framework has the sensors on at the rate asked, and gives up,
// saying what is short, when it does not: what a UI test waits for before it moves the device.
TEST_F(SensorctlControlTest, WaitActiveReturnsOnceTheFrameworkListens) {
    std::string err;
    // With no client listening, the sensors are off: the command exits 1 after 0.2 s and names
    // each short sensor.
    ASSERT_EQ(Sensorctl({"--wait", "10", "wait-active", "1,2", "--timeout", "0.2"}, nullptr, &err),
              1);
    EXPECT_NE(err.find("1 off, 2 off"), std::string::npos) << err;

    // A background stream keeps sensors 1 and 2 on for up to 120 s so the framework activates
    // them; it is terminated at the end.
    auto stream = sensorctl({"stream", "--sensors", "1,2", "--duration", "120", "--format",
                             "jsonl"});
    // The default mode serves every sensor at its 20 ms cycle: 50 Hz counts, 60 Hz never does.
    EXPECT_EQ(Sensorctl({"wait-active", "1,2", "--min-rate", "50", "--timeout", "60"}, nullptr,
                        &err),
              0)
        << err;
    // 60 Hz is above the 20 ms cycle, so this waits out its timeout, exits 1 and reports the rate
    // actually reached.
    EXPECT_EQ(Sensorctl({"wait-active", "2", "--min-rate", "60", "--timeout", "0.2"}, nullptr,
                        &err),
              1);
    EXPECT_NE(err.find("2 at 50 Hz"), std::string::npos) << err;
    (void)stream->terminate(10s);
}

TEST_F(SensorctlControlTest, RefusalsAndAbsenceGiveTheirStatusAndOneLine) {
    const std::string bad = Write("bad.json", "{\"timeline\": [\n{\"type\": \"spin\"}]}");
    const std::string replay = Write("replay.json", R"({"timeline": [
        {"type": "replay", "file": "missing.csv"}]})");
    // A binder directory with no service in it, so the control interface is not registered there.
    const std::string empty_dir = dir_.path() + "/no-binder";
    // In these cases a refused or malformed command exits 2, while a failed output path or an
    // absent service exits 1.
    const struct {
        std::vector<std::string> args;
        bool no_service;
        int status;
        std::string starts;
    } kCases[] = {
        {{"pose", "0", "95", "0"}, false, 2, "qelvo-sensorctl: setPose refused: "},
        {{"pose", "0", "0", "181"}, false, 2, "qelvo-sensorctl: setPose refused: "},
        {{"pose", "0", "0", "0", "--over", "4000"}, false, 2, "qelvo-sensorctl: setPose refused: "},
        {{"pose", "0", "0"}, false, 2, "qelvo-sensorctl: ROLL"},
        {{"scenario", bad}, false, 2, "qelvo-sensorctl: scenario: " + bad + ": line 2"},
        {{"scenario", replay}, false, 2, "qelvo-sensorctl: scenario: " + replay},
        {{"scenario", dir_.path() + "/none.json"}, false, 2, "qelvo-sensorctl: scenario: "},
        {{"record", dir_.path() + "/no/such/dir.jsonl", "--duration", "0.1"}, false, 1,
         "qelvo-sensorctl: " + dir_.path() + "/no/such/dir.jsonl: "},
        {{"describe"}, true, 1, "qelvo-sensorctl: vendor.qelvo.sensors.IQelvoControl/default is "
                                "not registered"},
        {{"pose", "0", "0", "0"}, true, 1, "qelvo-sensorctl: vendor.qelvo.sensors.IQelvoControl"},
        {{"handheld"}, true, 1, "qelvo-sensorctl: vendor.qelvo.sensors.IQelvoControl"},
        {{"scenario", Write("ok.json", R"({"timeline": [{"type": "hold"}]})")}, true, 1,
         "qelvo-sensorctl: vendor.qelvo.sensors.IQelvoControl"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), kSensorctlBin);
        // Each run chooses its binder directory, so the no_service cases never reach the running
        // service.
        ChildProcess ctl(argv, {{"QELVO_BINDER_DIR", c.no_service ? empty_dir : e2e_binder_dir()}});
        ASSERT_EQ(ctl.wait_exit(30s), c.status) << ctl.err();
        // Every case must print nothing on stdout and exactly one newline-terminated line on
        // stderr, starting with the expected text.
        EXPECT_EQ(ctl.out(), "");
        EXPECT_EQ(ctl.err().rfind(c.starts, 0), 0u) << ctl.err();
        EXPECT_EQ(std::count(ctl.err().begin(), ctl.err().end(), '\n'), 1) << ctl.err();
    }
    // The refusals left the service as it was.
    std::string out, err;
    ASSERT_EQ(Sensorctl({"describe", "--format", "json"}, &out, &err), 0) << err;
    // The running service still describes "handheld": none of the refused commands changed its
    // source.
    EXPECT_EQ(json::parse(out).at("source"), "handheld");
}

}  // namespace
}  // namespace qelvo::testing
