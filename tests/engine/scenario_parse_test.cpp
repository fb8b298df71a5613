// Scenario documents, traces and files: what is accepted, and that every refusal names its place.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "engine/scenario/text_lines.h"
#include "tests/engine/scenario_fixture.h"
#include "tests/support/temp_dir.h"

namespace qelvo::testing {

using namespace ::qelvo::scenario;
namespace {

using namespace testing;

// Turns a parse result into one string, "accepted" or the error message, so cases can compare
// text. The default empty reader makes replay segments fail.
std::string ErrorOf(std::string_view text, const TraceReader& reader = {}) {
    ScenarioResult r = parse_scenario(text, reader);
    return r ? "accepted" : r.error().message;
}

// There must be at least five examples, and each must load without error.
TEST(ScenarioParse, ExamplesAreAccepted) {
    const auto files = ExampleFiles();
    EXPECT_GE(files.size(), 5u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        EXPECT_NE(LoadExample(f), nullptr);
    }
}

// 4294967295 is the largest 32-bit unsigned seed and must be accepted. The axis [0, 2, 0] must be
// stored normalised (y = 1.0), and "frame": "world" must set world_axis.
TEST(ScenarioParse, FieldsAreRead) {
    const auto sc = ParseOrFail(R"({"name": "tilt test", "seed": 4294967295, "mode": "platform", "loop": true,
        "field": {"intensity_ut": 30, "inclination_deg": -20, "declination_deg": 5},
        "noise": {"light": {"bias": 3}},
        "timeline": [{"type": "rotate", "by_deg": 30, "axis": [0, 2, 0], "frame": "world", "duration_s": 1}]})");
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->name, "tilt test");
    EXPECT_EQ(sc->seed, 4294967295u);
    EXPECT_EQ(sc->mode, ScenarioMode::platform);
    EXPECT_TRUE(sc->loop);
    EXPECT_EQ(sc->field.inclination_deg, -20);
    EXPECT_EQ(sc->noise[static_cast<size_t>(NoisySensor::light)].bias[0], 3);
    EXPECT_TRUE(sc->timeline[0].world_axis);
    EXPECT_DOUBLE_EQ(sc->timeline[0].axis.y, 1.0);
    // A document that names neither seed nor mode leaves both empty, which is how an absent mode
    // is told apart from "default".
    const auto plain = ParseOrFail(R"({"timeline": [{"type": "hold"}]})");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->seed.has_value());
    EXPECT_EQ(plain->mode, std::nullopt);
}

// What the parser learns beside the motion: the mode only when the document names it, and the
// document itself as compact JSON (keys sorted), which is what describe shows.
TEST(ScenarioParse, KeepsTheNamedModeAndTheDocument) {
    // The input whitespace, newlines and key order differ from the stored document. The stored
    // text is compact with sorted keys, 1.50 is stored as 1.5, and the mode stays empty unless the
    // document names it.
    const struct {
        const char* text;
        std::optional<ScenarioMode> mode;
        const char* document;
    } kCases[] = {
        {"{\"timeline\": [ {\"type\": \"hold\"} ],\n \"name\": \"x\"}", std::nullopt,
         R"({"name":"x","timeline":[{"type":"hold"}]})"},
        {R"({"mode": "default", "timeline": [{"type": "hold"}]})", ScenarioMode::default_mode,
         R"({"mode":"default","timeline":[{"type":"hold"}]})"},
        {R"({"timeline": [{"type": "hold", "duration_s": 1.50}], "mode": "platform"})",
         ScenarioMode::platform,
         R"({"mode":"platform","timeline":[{"duration_s":1.5,"type":"hold"}]})"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto sc = ParseOrFail(c.text);
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(sc->mode, c.mode);
        EXPECT_EQ(sc->document, c.document);
    }
}

// Each bad document and the start of its message: the line and the field.
TEST(ScenarioParse, RefusalsNameLineAndField) {
    // Each want is a prefix of the message. Seeds -1, 4294967296 and 1.5 are all refused as not
    // fitting an unsigned 32-bit integer. An open-ended hold that is not the last segment is
    // reported before the later unknown type. NaN and Infinity are syntax errors with a column.
    // 1e400 cannot be a double at all, while 1e300 parses but is out of the duration range.
    const std::pair<const char*, const char*> kCases[] = {
        {"", "line 1, column 1: syntax error"},
        {"{\"timeline\": [\n{\"type\": \"hold\"\n\"duration_s\": 1}]}", "line 3, column"},
        {"[1, 2]", "line 1: the document must be an object"},
        {"{\"timeline\": []}", "line 1, timeline: must be a non-empty array"},
        {"{\"seed\": 1}", "line 1, timeline: missing"},
        {"{\"seed\": -1, \"timeline\": [{\"type\": \"hold\"}]}",
         "line 1, seed: must be an integer"},
        {"{\"seed\": 4294967296, \"timeline\": [{\"type\": \"hold\"}]}",
         "line 1, seed: must be an integer"},
        {"{\"seed\": 1.5, \"timeline\": [{\"type\": \"hold\"}]}",
         "line 1, seed: must be an integer"},
        {"{\"mode\": \"fast\", \"timeline\": [{\"type\": \"hold\"}]}",
         "line 1, mode: must be default or platform"},
        {"{\"colour\": 1, \"timeline\": [{\"type\": \"hold\"}]}", "line 1, colour: unknown key"},
        {"{\"name\": \"\", \"timeline\": [{\"type\": \"hold\"}]}",
         "line 1, name: must be 1 to 64 printable ASCII characters"},
        {"{\"name\": \"a\\u001bb\", \"timeline\": [{\"type\": \"hold\"}]}",
         "line 1, name: must be 1 to 64 printable ASCII characters"},
        {"{\"name\": 7, \"timeline\": [{\"type\": \"hold\"}]}", "line 1, name: must be a string"},
        {"{\"timeline\": [\n{\"type\": \"hold\"},\n{\"type\": \"spin\"}]}",
         "line 2, timeline[0].duration_s: missing"},
        {"{\"timeline\": [\n{\"type\": \"spin\"}]}",
         "line 2, timeline[0].type: unknown segment type \"spin\""},
        {"{\"timeline\": [\n{\"duration_s\": 1}]}", "line 2, timeline[0].type: missing"},
        {"{\"timeline\": [\n{\"type\": \"hold\",\n \"wobble\": 1}]}",
         "line 3, timeline[0].wobble: unknown key"},
        {"{\"timeline\": [{\"type\": \"hold\",\n \"duration_s\": 1e400}]}",
         "line 2: number 1e400 is out of range"},
        {"{\"timeline\": [{\"type\": \"hold\",\n \"duration_s\": NaN}]}", "line 2, column"},
        {"{\"timeline\": [{\"type\": \"hold\",\n \"duration_s\": Infinity}]}", "line 2, column"},
        {"{\"timeline\": [{\"type\": \"hold\",\n \"duration_s\": -1}]}",
         "line 2, timeline[0].duration_s: must lie in"},
        {"{\"timeline\": [{\"type\": \"hold\",\n \"duration_s\": 0}]}",
         "line 2, timeline[0].duration_s: must be more than 0"},
        {"{\"timeline\": [{\"type\": \"hold\",\n \"duration_s\": 1e300}]}",
         "line 2, timeline[0].duration_s: must lie in"},
        {"{\"timeline\": [{\"type\": \"hold\",\n \"duration_s\": \"5\"}]}",
         "line 2, timeline[0].duration_s: must be a number"},
        {"{\"loop\": true, \"timeline\": [\n{\"type\": \"hold\"}]}",
         "line 2, timeline[0].duration_s: missing (a looped"},
        {"{\"timeline\": [{\"type\": \"rotate\"}]}",
         "line 1, timeline[0]: needs exactly one of to and by_deg"},
        {"{\"timeline\": [{\"type\": \"rotate\", \"by_deg\": 9}]}",
         "line 1, timeline[0].axis: missing"},
        {"{\"timeline\": [{\"type\": \"rotate\", \"by_deg\": 9, \"axis\": \"w\"}]}",
         "line 1, timeline[0].axis: must be x"},
        {"{\"timeline\": [{\"type\": \"rotate\", \"by_deg\": 9, \"axis\": [0, 0, 0]}]}",
         "line 1, timeline[0].axis: must not be zero"},
        {"{\"timeline\": [{\"type\": \"rotate\", \"by_deg\": 9, \"axis\": \"x\"}]}",
         "line 1, timeline[0].duration_s: missing"},
        {"{\"timeline\": [{\"type\": \"rotate\", \"to\": {\"pitch_deg\": 91}, \"duration_s\": 1}]}",
         "line 1, timeline[0].to.pitch_deg: must lie in"},
        {"{\"timeline\": [{\"type\": \"hold\", \"duration_s\": 1},\n {\"type\": \"hold\", "
         "\"pose\": {}}]}",
         "line 2, timeline[1].pose: only the first segment"},
        {"{\"timeline\": [{\"type\": \"shake\", \"frequency_hz\": 1000}]}",
         "line 1, timeline[0].frequency_hz: must lie in"},
        {"{\"timeline\": [{\"type\": \"walk\", \"step_hz\": true}]}",
         "line 1, timeline[0].step_hz: must be a number"},
        {"{\"timeline\": [{\"type\": \"handheld\", \"light_lux\": 5}]}",
         "line 1, timeline[0].light_lux: unknown key"},
        {"{\"timeline\": [{\"type\": \"replay\", \"file\": \"a.csv\"}]}",
         "line 1, timeline[0].file: traces cannot be read here"},
        {"{\"noise\": {\"barometer\": {}}, \"timeline\": [{\"type\": \"hold\"}]}",
         "line 1, noise.barometer: unknown sensor"},
        {"{\"noise\": {\n\"gyroscope\": {\n\"white_sd\": -0.1}}, \"timeline\": [{\"type\": "
         "\"hold\"}]}",
         "line 3, noise.gyroscope.white_sd: must lie in"},
        {"{\"noise\": {\"gyroscope\": {\"bias\": [1, 2]}}, \"timeline\": [{\"type\": \"hold\"}]}",
         "line 1, noise.gyroscope.bias: must be [x, y, z]"},
        {"{\"noise\": {\"gyroscope\": {\"bias\": [1, 2, null]}}, \"timeline\": [{\"type\": "
         "\"hold\"}]}",
         "line 1, noise.gyroscope.bias[2]: must be a number"},
        {"{\"noise\": {\"gyroscope\": {\"bias_walk_step_s\": 0}}, \"timeline\": [{\"type\": "
         "\"hold\"}]}",
         "line 1, noise.gyroscope.bias_walk_step_s: must lie in"},
        {"{\"noise\": {\"light\": {\"quantise\": 1}}, \"timeline\": [{\"type\": \"hold\"}]}",
         "line 1, noise.light.quantise: must be true or false"},
        {"{\"field\": {\"inclination_deg\": 100}, \"timeline\": [{\"type\": \"hold\"}]}",
         "line 1, field.inclination_deg: must lie in"},
    };
    for (const auto& [doc, want] : kCases) {
        SCOPED_TRACE(doc);
        const std::string got = ErrorOf(doc);
        // rfind(want, 0) searches only at position 0, so it returns 0 exactly when the message
        // starts with want.
        EXPECT_EQ(got.rfind(want, 0), 0u) << got;
    }
    // Deep nesting and oversize documents are refused without being built.
    EXPECT_EQ(ErrorOf(std::string(60000, '[')), "line 1: nested too deeply");
    EXPECT_EQ(ErrorOf(std::string(kMaxScenarioBytes + 1, ' ')), "scenario is larger than 64 KiB");
}

// Replay: a reader that serves traces from memory.
TraceReader ReaderOf(std::map<std::string, std::string> files) {
    // The map is moved into the lambda, so the reader owns its files. An unknown name returns "no
    // such file", and the caller's byte budget is passed on to parse_trace.
    return [files = std::move(files)](std::string_view name, size_t budget) -> TraceResult {
        const auto it = files.find(std::string(name));
        if (it == files.end()) return Error{"no such file"};
        return parse_trace(it->second, budget);
    };
}

// The trace rows are at 10.0 and 10.5 s, so the replay lasts 0.5 s and starts after the 1 s hold.
// At t = 1.25 it is halfway through: linear gives the midpoints (ax 2, gyro 0.2, light 150), and
// hold gives the first row.
TEST(ScenarioReplay, HoldsOrInterpolatesAndDerivesWhatIsExact) {
    const std::string csv =
        "# captured elsewhere\n"
        "t,ax,ay,az,gravx,gravy,gravz,gx,gy,gz,light\n"
        "10.0, 1, 2, 12, 0, 0, 9.5, 0.1, 0, 0, 100\n"
        "10.5, 3, 2, 10, 0, 0, 9.5, 0.3, 0, 0, 200\n";
    const auto reader = ReaderOf({{"a.csv", csv}});
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear);
        const std::string doc = std::string(R"({"timeline": [{"type": "hold", "duration_s": 1},
            {"type": "replay", "file": "a.csv", "interpolation": ")") +
                                (linear ? "linear" : "hold") + R"("}, {"type": "hold"}]})";
        const auto sc = ParseOrFail(doc, reader);
        ASSERT_NE(sc, nullptr);
        EXPECT_DOUBLE_EQ(sc->timeline[1].duration_s, 0.5);
        ScenarioSource source(sc, 1);
        const MotionSample s = source.sample(1.25);
        EXPECT_FLOAT_EQ(s.accel[0], linear ? 2.0f : 1.0f);
        EXPECT_FLOAT_EQ(s.gyro[0], linear ? 0.2f : 0.1f);
        EXPECT_FLOAT_EQ(s.light_lux, linear ? 150.0f : 100.0f);
        // Linear acceleration is what the accelerometer has beyond gravity.
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(s.linear_accel[k], s.accel[k] - s.gravity[k]);
        // No orientation in the trace: the one the segment starts from is held.
        EXPECT_LT(AngleBetweenDeg(QuatOf(s), Quat{}), 1e-9);
    }
}

TEST(ScenarioReplay, RecordFileGivesOrientationAndTheRestIsDerived) {
    // The first line is the record header; the events after it are at 1.0 s and 1.5 s, so the
    // replay lasts 0.5 s from the first event.
    const std::string record =
        R"({"seed": 7, "source": "scenario", "scenario": null, "pump_start_ns": 100})"
        "\n"
        R"({"timestamp": 1000000000, "sensorHandle": 6, "sensorType": 11, "payload": "data", "values": [0, 0, 0.7071068, 0.7071068, 0], "read_ns": 5})"
        "\n"
        R"({"timestamp": 1000000000, "sensorHandle": 5, "sensorType": 10, "payload": "vec3", "values": [0.5, 0, 0], "status": 3, "read_ns": 5})"
        "\n"
        R"({"timestamp": 1500000000, "sensorHandle": 5, "sensorType": 10, "payload": "vec3", "values": [1.5, 0, 0], "status": 3, "read_ns": 5})"
        "\n";
    const auto sc =
        ParseOrFail(R"({"timeline": [{"type": "replay", "file": "r.jsonl"}, {"type": "hold"}]})",
                    ReaderOf({{"r.jsonl", record}}));
    ASSERT_NE(sc, nullptr);
    ScenarioSource source(sc, 1);
    const MotionSample s = source.sample(0.2);
    EXPECT_NEAR(Deg(pose_of(QuatOf(s)).azimuth), -90.0, 1e-4);
    // At 0.2 s the linear acceleration is 0.5, the first event's value, and not the 0.9 that
    // linear interpolation 0.2 / 0.5 of the way to 1.5 would give, so a replay with no
    // interpolation named holds.
    EXPECT_FLOAT_EQ(s.linear_accel[0], 0.5f);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(s.accel[k], s.gravity[k] + s.linear_accel[k]);
    // The orientation carries on into the next segment.
    EXPECT_LT(AngleBetweenDeg(QuatOf(source.sample(3.0)), QuatOf(s)), 1e-6);
}

// A recording of a served profile: the lines of sensors the described device lacks (an
// uncalibrated twin with its biases, the step counter, a flush marker of one) are passed over,
// and the replay is the one of the described sensors' lines alone.
TEST(ScenarioReplay, ProfileRecordingPlaysItsDescribedSensors) {
    const std::string header = R"({"seed": 7, "pump_start_ns": 100})"
                               "\n";
    const std::string described =
        R"({"timestamp": 1000000000, "sensorHandle": 5, "sensorType": 10, "payload": "vec3", "values": [0.5, 0, 0]})"
        "\n"
        R"({"timestamp": 1500000000, "sensorHandle": 5, "sensorType": 10, "payload": "vec3", "values": [1.5, 0, 0]})"
        "\n";
    const std::string further =
        R"({"timestamp": 1000000000, "sensorHandle": 9, "sensorType": 35, "payload": "uncal", "values": [0.1, 0.2, 9.8], "bias": [0.01, 0.02, 0.03]})"
        "\n"
        R"({"timestamp": 1200000000, "sensorHandle": 15, "sensorType": 19, "payload": "stepCount", "values": [3]})"
        "\n"
        R"({"timestamp": 1300000000, "sensorHandle": 9, "sensorType": 0, "payload": "meta", "values": [], "what": 1})"
        "\n";
    const auto replay = [](const std::string& record) {
        return ParseOrFail(R"({"timeline": [{"type": "replay", "file": "r.jsonl"}]})",
                           ReaderOf({{"r.jsonl", record}}));
    };
    const auto alone = replay(header + described);
    // Extra lines are put both before and after the described ones; the result must match the
    // described lines alone sample for sample.
    const auto mixed = replay(header + further.substr(0, further.find('\n') + 1) + described + further);
    ASSERT_NE(alone, nullptr);
    ASSERT_NE(mixed, nullptr);
    ScenarioSource a(alone, 1), b(mixed, 1);
    for (const double t : {0.0, 0.25, 0.5, 0.75}) {
        const MotionSample x = a.sample(t), y = b.sample(t);
        EXPECT_EQ(x.linear_accel, y.linear_accel) << t;
        EXPECT_EQ(x.accel, y.accel) << t;
    }
    // A type the described device has, under a handle it lacks, is still refused.
    const TraceResult r = parse_trace(
        header + R"({"timestamp": 1, "sensorHandle": 99, "sensorType": 1, "values": [1, 2, 3]})");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("sensorHandle: not a sensor"), std::string::npos);
}

TEST(ScenarioReplay, BadTracesNameLineAndField) {
    const std::string header = R"({"seed": 1, "pump_start_ns": 0})"
                               "\n";
    // Trace refusals are checked by prefix. 1e39 is beyond float range and counts as not finite. A
    // blank line still counts, so abc is reported on the fourth line. A t earlier than the first
    // data row and a t earlier than the previous row get different messages.
    const std::pair<std::string, const char*> kCases[] = {
        {"", "line 1: empty trace"},
        {"x,ax\n", "line 1, x: the first column must be t or t_ns"},
        {"t,ax,ay\n", "line 1, ax: its sensor's other columns are missing"},
        {"t,ax,ay,az,ax\n", "line 1, ax: named twice"},
        {"t,light,pressure\n", "line 1, pressure: unknown column"},
        {"t,light\n0,1\n1,2,3\n", "line 3: wrong number of columns"},
        {"t,light\n0,1\n1,nan\n", "line 3, light: not a finite number"},
        {"t,light\n0,1\n1,1e39\n", "line 3, light: not a finite number"},
        {"t,light\n0,1\n\n1,abc\n", "line 4, light: not a finite number"},
        {"t,light\n1,1\n0.5,2\n", "line 3, t: before the first row"},
        {"t,light\n1,1\n2,2\n1.5,3\n", "line 4, t: goes back in time"},
        {"t_ns,light\n-5,1\n", "line 2, t_ns: not a count of nanoseconds"},
        {"t,qx,qy,qz,qw\n0,0,0,0,0\n", "line 2, qw: not a rotation"},
        {header + "garbage\n", "line 2: not a JSON object"},
        {header + R"({"timestamp": 1, "sensorHandle": 9, "values": [1]})",
         "line 2, sensorHandle: not a sensor"},
        {header + R"({"timestamp": 1, "sensorHandle": 1, "values": [1, 2]})",
         "line 2, values: missing or too short"},
        {header + R"({"timestamp": 1, "sensorHandle": 1, "values": [1, 2, "3"]})",
         "line 2, values: not a finite number"},
        {header + R"({"timestamp": -1, "sensorHandle": 1, "values": [1, 2, 3]})",
         "line 2, timestamp: missing or not"},
        {header + R"({"timestamp": 1, "sensorHandle": 1, "values": [1, 2, 3], "extra": 1})",
         "line 2, extra: unknown key"},
        {R"({"seed": 1})"
         "\n",
         "line 1: the first line is not a record header"},
    };
    for (const auto& [text, want] : kCases) {
        SCOPED_TRACE(text);
        const TraceResult r = parse_trace(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message.rfind(want, 0), 0u) << r.error().message;
    }
    // The refusal reaches the scenario with the segment's place.
    const std::string got =
        ErrorOf("{\"timeline\": [\n{\"type\": \"replay\", \"file\": \"b.csv\"}]}",
                ReaderOf({{"b.csv", "t,light\n0,x\n"}}));
    // The message nests the scenario's place and field, the trace name, then the trace's own place
    // and field.
    EXPECT_EQ(got, "line 2, timeline[0].file: b.csv: line 2, light: not a finite number");
}

// Each trace file is read once however often it is replayed, and only a few files may be named.
TEST(ScenarioReplay, TracesAreReadOnceAndBounded) {
    size_t reads = 0;
    // The reader counts its calls, so the test can tell how many times a trace is actually read.
    const TraceReader reader = [&reads](std::string_view, size_t) {
        ++reads;
        return parse_trace("t,light\n0,1\n1,2\n");
    };
    std::string same = R"({"timeline": [)";
    // A hundred replays of a.csv must call the reader once.
    for (int i = 0; i < 100; ++i) same += R"({"type": "replay", "file": "a.csv"},)";
    same += R"({"type": "hold"}]})";
    EXPECT_NE(ParseOrFail(same, reader), nullptr);
    EXPECT_EQ(reads, 1u);

    std::string many = R"({"timeline": [)";
    // f0 to f8 are nine different names, one per document line; the ninth, timeline[8] on the
    // tenth line, goes over the limit of 8.
    for (int i = 0; i < 9; ++i)
        many +=
            "\n"
            R"({"type": "replay", "file": "f)" +
            std::to_string(i) + R"("},)";
    many += R"({"type": "hold"}]})";
    EXPECT_EQ(ErrorOf(many, reader),
              "line 10, timeline[8].file: more than 8 different traces in one scenario");
}

// Each test gets its own temporary directory; Write puts a file in it and returns the full path.
class ScenarioFile : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = tmp_.file(name);
        std::ofstream(path) << text;
        return path;
    }
    static std::string ErrorOfFile(const std::string& path) {
        ScenarioResult r = load_scenario_file(path);
        return r ? "accepted" : r.error().message;
    }
    TempDir tmp_{"qelvo-scenario"};
    // dir_ binds to tmp_'s path, and this works because members are built in the order they are
    // declared, so tmp_ comes first.
    const std::string& dir_ = tmp_.path();
};

// A relative trace name resolves beside the scenario file, so "walk.csv" is found in the same
// directory.
TEST_F(ScenarioFile, ReadsTracesBesideItAndRefusesWhatItCannotRead) {
    Write("walk.csv", "t,light\n0,10\n1,20\n");
    const std::string ok =
        Write("s.json", R"({"timeline": [{"type": "replay", "file": "walk.csv"}]})");
    EXPECT_EQ(ErrorOfFile(ok), "accepted");

    // Open failures carry the path and the system's error text.
    EXPECT_EQ(ErrorOfFile(dir_ + "/absent.json"), dir_ + "/absent.json: No such file or directory");
    EXPECT_EQ(ErrorOfFile(dir_), dir_ + ": not a regular file");
    const std::string missing_trace =
        Write("t.json", R"({"timeline": [{"type": "replay", "file": "none.csv"}]})");
    // The nested message gives the scenario path, the segment, the trace name, then the resolved
    // trace path with its error.
    EXPECT_EQ(ErrorOfFile(missing_trace), missing_trace + ": line 1, timeline[0].file: none.csv: " +
                                              dir_ + "/none.csv: No such file or directory");

    // 100 MB, sparse: refused from its size, never read.
    const std::string big = dir_ + "/big.json";
    // ftruncate makes a 100 MB sparse file without writing data, so the refusal has to come from
    // the size check and not from a read.
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 100'000'000), 0);
    ::close(fd);
    EXPECT_EQ(ErrorOfFile(big), big + ": larger than 64 KiB");
}

// The one bounded reader, by descriptor: the whole file from its start, whatever the offset,
// which it leaves alone; refusals say what failed without naming a file.
TEST_F(ScenarioFile, ReadsADescriptorByPositionAndRefusesWhatIsNotABoundedFile) {
    const std::string path = Write("t.csv", "t,light\n0,10\n");
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    // The offset is moved to 5 first. The read must still return the whole file and leave the
    // offset at 5, so the reader reads by position and does not move the descriptor.
    ASSERT_EQ(::lseek(file, 5, SEEK_SET), 5);
    const Result<std::string> text = read_bounded(file);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "t,light\n0,10\n");
    EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 5);
    ::close(file);

    // A pipe's read end is not a regular file. The sparse file is one byte over kMaxTraceBytes. -1
    // gives the system's bad-descriptor text, and none of the messages names a path.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string big = dir_ + "/big.csv";
    const int sparse = ::open(big.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(sparse, 0);
    ASSERT_EQ(::ftruncate(sparse, kMaxTraceBytes + 1), 0);
    const std::pair<int, const char*> kRefused[] = {
        {ends[0], "not a regular file"},
        {sparse, "larger than 16 MiB"},
        {-1, "Bad file descriptor"},
    };
    for (const auto& [fd, want] : kRefused) {
        SCOPED_TRACE(want);
        const Result<std::string> r = read_bounded(fd);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, want);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    ::close(sparse);
}

// trace_path joins the scenario's directory to a relative name and keeps an absolute one as given.
// It does not collapse "..", and a scenario with no directory gives the name alone.
TEST(TracePath, BesideTheScenarioUnlessAbsolute) {
    const struct {
        const char* scenario;
        const char* name;
        const char* want;
    } kCases[] = {
        {"/etc/s/walk.json", "walk.csv", "/etc/s/walk.csv"},
        {"/etc/s/walk.json", "sub/walk.csv", "/etc/s/sub/walk.csv"},
        {"/etc/s/walk.json", "/data/walk.csv", "/data/walk.csv"},
        {"walk.json", "walk.csv", "walk.csv"},
        {"rel/walk.json", "../walk.csv", "rel/../walk.csv"},
    };
    for (const auto& c : kCases) EXPECT_EQ(trace_path(c.scenario, c.name), c.want) << c.name;
}

}  // namespace
}  // namespace qelvo::testing
