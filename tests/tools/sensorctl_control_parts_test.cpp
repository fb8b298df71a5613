// qelvo-sensorctl's control commands without a service: their command line, the record file
// and the scenario upload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include "engine/scenario/trace.h"
#include "tools/client/record_file.h"
#include "tools/client/scenario_upload.h"
#include "tools/sensorctl/control_commands.h"
#include "tools/sensorctl/sensorctl_options.h"
#include "tools/sensorctl/wait_active.h"
#include "tests/support/temp_dir.h"

namespace qelvo::testing {

using namespace ::qelvo::client;
using namespace ::qelvo::sensorctl;

namespace {

using ::testing::HasSubstr;

// Options may come before the command, as --wait=1 does, or after its positionals, in both the
// '--name value' and '--name=value' forms.
TEST(SensorctlControlOptions, CommandsAndTheirValues) {
    // Negative angles are values, not options, also right after the command and before --over.
    const auto pose = parse_options({"pose", "-90", "-12.5", "-180", "--over", "2.5"});
    ASSERT_TRUE(pose) << pose.error().message;
    EXPECT_EQ(pose->command, Command::kPose);
    EXPECT_EQ(pose->azimuth_deg, -90.0);
    EXPECT_EQ(pose->pitch_deg, -12.5);
    EXPECT_EQ(pose->roll_deg, -180.0);
    EXPECT_EQ(pose->over_s, 2.5);

    // '-.5' and '1e1' are read as numbers, and with no --over, over_s stays 0.
    const auto now = parse_options({"--wait=1", "pose", "400", "-.5", "1e1"});
    ASSERT_TRUE(now) << now.error().message;
    EXPECT_EQ(now->azimuth_deg, 400.0);  // the service judges the ranges
    EXPECT_EQ(now->pitch_deg, -0.5);
    EXPECT_EQ(now->over_s, 0.0);

    // --sensors takes a comma-separated list of handles, kept in the order given.
    const auto record = parse_options({"record", "out.jsonl", "--duration=3", "--sensors", "1,6"});
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->command, Command::kRecord);
    EXPECT_EQ(record->path, "out.jsonl");
    EXPECT_EQ(record->duration_s, 3.0);
    EXPECT_EQ(record->sensors, (std::vector<int32_t>{1, 6}));

    // --format takes a value separated by a space; handheld is accepted with no argument at all.
    const auto describe = parse_options({"describe", "--format", "json"});
    ASSERT_TRUE(describe) << describe.error().message;
    EXPECT_EQ(describe->format, Format::kJson);
    const auto scenario = parse_options({"scenario", "walk.json"});
    ASSERT_TRUE(scenario) << scenario.error().message;
    EXPECT_EQ(scenario->path, "walk.json");
    const auto handheld = parse_options({"handheld"});
    ASSERT_TRUE(handheld) << handheld.error().message;

    // The name is kept verbatim, spaces and brackets included; '20' stays text and is not read as
    // a handle.
    const struct {
        std::vector<std::string> args;
        bool connect;
        const char* name;
    } kDynamic[] = {{{"dynamic", "connect", "20"}, true, "20"},
                    {{"dynamic", "disconnect", "LIS2DW12 Accelerometer (USB-C dock)"},
                     false,
                     "LIS2DW12 Accelerometer (USB-C dock)"}};
    for (const auto& d : kDynamic) {
        const auto dynamic = parse_options(d.args);
        ASSERT_TRUE(dynamic) << dynamic.error().message;
        EXPECT_EQ(dynamic->command, Command::kDynamic);
        EXPECT_EQ(dynamic->connect, d.connect);
        EXPECT_EQ(dynamic->dynamic_name, d.name);
    }

    // Rate and timeout are read as doubles, in hertz and seconds.
    const auto wait = parse_options({"wait-active", "1,4", "--min-rate", "50", "--timeout", "5"});
    ASSERT_TRUE(wait) << wait.error().message;
    EXPECT_EQ(wait->command, Command::kWaitActive);
    EXPECT_EQ(wait->sensors, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(wait->min_rate_hz, 50.0);
    EXPECT_EQ(wait->timeout_s, 5.0);
    // Without --min-rate any rate is enough, and without --timeout none is set here.
    const auto any_rate = parse_options({"wait-active", "8"});
    ASSERT_TRUE(any_rate) << any_rate.error().message;
    EXPECT_EQ(any_rate->min_rate_hz, 0.0);
    EXPECT_FALSE(any_rate->timeout_s) << "its own default";
    // When nothing is given the defaults are gesture_s 0, intensity 1 and until_done false;
    // --timeout goes only with --until-done, as the refusals below show.
    const struct {
        std::vector<std::string> args;
        Command command;
        double gesture_s, intensity;
        bool until_done;
        std::optional<double> timeout_s;
    } kMotions[] = {
        {{"gesture", "shake"}, Command::kGesture, 0, 1, false, std::nullopt},
        {{"gesture", "walk", "--duration", "4", "--intensity", "0.5", "--until-done"},
         Command::kGesture, 4, 0.5, true, std::nullopt},
        {{"gesture", "flip", "--until-done", "--timeout=9"}, Command::kGesture, 0, 1, true, 9.0},
        {{"scenario", "a.json", "--until-done"}, Command::kScenario, 0, 1, true, std::nullopt},
        {{"pose", "1", "2", "3", "--over", "2", "--until-done", "--timeout", "5"}, Command::kPose,
         0, 1, true, 5.0},
    };
    for (const auto& m : kMotions) {
        // SCOPED_TRACE prints the argument list with any failure in this iteration.
        SCOPED_TRACE(::testing::PrintToString(m.args));
        const auto parsed = parse_options(m.args);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->command, m.command);
        EXPECT_EQ(parsed->gesture_s, m.gesture_s);
        EXPECT_EQ(parsed->intensity, m.intensity);
        EXPECT_EQ(parsed->until_done, m.until_done);
        EXPECT_EQ(parsed->timeout_s, m.timeout_s);
    }
}

// Each refusal's message contains what was refused: a missing positional by its placeholder, a bad
// value quoted, a value out of range by its option, and a stray extra argument as given.
TEST(SensorctlControlOptions, BadArgumentsAreNamed) {
    // '1e999' is refused because it overflows a double, as nan and inf are; --timeout without
    // --until-done names the flag it needs.
    const struct {
        std::vector<std::string> args;
        // The text the error must contain, checked as a substring.
        const char* named;
    } cases[] = {
        {{"pose", "1", "2"}, "ROLL"},
        {{"pose", "1", "2", "3", "4"}, "4"},
        {{"pose", "north", "0", "0"}, "'north'"},
        {{"pose", "nan", "0", "0"}, "'nan'"},
        {{"pose", "0", "inf", "0"}, "'inf'"},
        {{"pose", "0", "0", "1e999"}, "'1e999'"},
        {{"pose", "0", "0", "0", "--over", "-1"}, "--over"},
        {{"pose", "0", "0", "0", "--over"}, "--over"},
        {{"scenario"}, "FILE"},
        {{"scenario", ""}, "FILE"},
        {{"record"}, "FILE"},
        {{"record", "f", "--sensors", "x"}, "'x'"},
        {{"describe", "--format", "jsonl"}, "'jsonl'"},
        {{"handheld", "now"}, "now"},
        {{"dynamic", "plug", "20"}, "'plug'"},
        {{"dynamic", "connect"}, "NAME"},
        {{"dynamic", "connect", ""}, "NAME"},
        {{"dynamic"}, "ACTION"},
        {{"wait-active"}, "HANDLES"},
        {{"wait-active", "all"}, "'all'"},
        {{"wait-active", "1", "--min-rate", "-1"}, "--min-rate"},
        {{"wait-active", "1", "--min-rate", "fast"}, "'fast'"},
        {{"wait-active", "1", "--timeout", "-2"}, "--timeout"},
        {{"gesture"}, "KIND"},
        {{"gesture", "wave"}, "'wave'"},
        {{"gesture", "tilt", "--duration", "x"}, "--duration"},
        {{"gesture", "tilt", "--intensity", "nan"}, "'nan'"},
        {{"gesture", "tilt", "--timeout", "3"}, "--until-done"},
        {{"scenario", "a.json", "--timeout", "3"}, "--until-done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto parsed = parse_options(c.args);
        ASSERT_FALSE(parsed);
        // HasSubstr leaves the wording around the named part free to change.
        EXPECT_THAT(parsed.error().message, HasSubstr(c.named));
    }
}

// wait-active's reading of describe: each named sensor on at the rate asked, or what is short of
// it; an answer without a valid "active" list is the service's fault, not "not yet".
TEST(WaitActive, TellsWhatIsShortOfTheRateAsked) {
    // Handle 1 runs at 20 ms (50 Hz), handle 4 at 200 ms (5 Hz) and handle 13 with period 0;
    // handle 2 is not listed and so counts as off.
    const std::string answer = R"({"seed": 1, "active": [
        {"handle": 1, "period_ns": 20000000, "latency_ns": 0},
        {"handle": 4, "period_ns": 200000000, "latency_ns": 1000000000},
        {"handle": 13, "period_ns": 0, "latency_ns": 0}]})";
    // short_of joins the shortfalls with ', ' in the order the handles were asked, and is empty
    // when every handle meets the rate.
    const struct {
        std::vector<int32_t> handles;
        double min_rate_hz;
        std::string short_of;
    } cases[] = {
        {{1}, 0, ""},
        {{1}, 50, ""},  // exactly the rate asked, through a whole-nanosecond period
        {{1}, 50.001, "1 at 50 Hz"},
        {{1, 4}, 10, "4 at 5 Hz"},
        {{4, 2, 1}, 0, "2 off"},
        {{2, 4}, 40, "2 off, 4 at 5 Hz"},
        {{13}, 1000, ""},  // on change: as fast as its values come
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.handles) + " at " + std::to_string(c.min_rate_hz));
        // 50 is met exactly, since 1e9 / 20,000,000 is 50 Hz; 50.001 falls short and is reported
        // at the rate served.
        const Result<std::string> got = active_shortfall(answer, c.handles, c.min_rate_hz);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, c.short_of);
    }
    // Each malformed answer, from empty text to a string handle or a negative period, gives an
    // error naming "active" rather than an empty shortfall.
    for (const char* bad :
         {"", "[]", R"({"seed": 1})", R"({"active": {}})", R"({"active": [1]})",
          R"({"active": [{"handle": 1}]})", R"({"active": [{"handle": "1", "period_ns": 5}]})",
          R"({"active": [{"handle": 1, "period_ns": -5}]})"}) {
        SCOPED_TRACE(bad);
        const std::vector<int32_t> one = {1};
        const Result<std::string> got = active_shortfall(bad, one, 0);
        ASSERT_FALSE(got);
        EXPECT_THAT(got.error().message, HasSubstr("\"active\""));
    }
}

// The header keeps seed, source, scenario, pump_start_ns, source_offset_ns, mode and profile in
// that fixed order, then active and recipe when they are present; other fields such as t and
// params are dropped.
TEST(RecordHeader, KeepsTheFieldsARecordingNeedsInOrder) {
    const auto line = record_header(
        R"({"mode": "default", "t": 1.5, "pump_start_ns": 1234567890123,
            "source_offset_ns": 12500000000,
            "scenario": {"seed": 7, "timeline": [{"type": "hold"}]},
            "source": "scenario:flat", "seed": 4294967295, "params": {"a": 1}})");
    ASSERT_TRUE(line) << line.error().message;
    // Written compact and in the fixed order rather than the answer's order; seed 4294967295 comes
    // out as the exact integer it was.
    EXPECT_EQ(*line,
              R"({"seed":4294967295,"source":"scenario:flat",)"
              R"("scenario":{"seed":7,"timeline":[{"type":"hold"}]},"pump_start_ns":1234567890123,)"
              R"("source_offset_ns":12500000000,"mode":"default","profile":null})");

    // Fields missing from the answer are written as null instead of being left out.
    const auto handheld =
        record_header(R"({"seed": 5, "source": "handheld", "pump_start_ns": 0})");
    ASSERT_TRUE(handheld) << handheld.error().message;
    EXPECT_EQ(*handheld, R"({"seed":5,"source":"handheld","scenario":null,"pump_start_ns":0,)"
                         R"("source_offset_ns":null,"mode":null,"profile":null})")
        << "an offset not known yet is null";

    const auto profiled = record_header(
        R"({"seed": 5, "source": "handheld", "pump_start_ns": 9, "source_offset_ns": 0,
            "mode": "profile", "profile": "phone",
            "active": [{"handle": 1, "period_ns": 10000000, "latency_ns": 0}]})");
    ASSERT_TRUE(profiled) << profiled.error().message;
    // Inside active the keys come out in alphabetical order, latency_ns before period_ns, while
    // the top level keeps its fixed order.
    EXPECT_EQ(*profiled, R"({"seed":5,"source":"handheld","scenario":null,"pump_start_ns":9,)"
                         R"("source_offset_ns":0,"mode":"profile","profile":"phone",)"
                         R"("active":[{"handle":1,"latency_ns":0,"period_ns":10000000}]})");

    // A pose's recipe follows, its doubles as they were; null for a source without one.
    const auto posed = record_header(
        R"({"seed": 5, "source": "pose", "pump_start_ns": 9, "source_offset_ns": 3,
            "mode": "default", "recipe": {"pose": {"from": [0.1, 0.2, 0.30000000000000004, 1],
            "to": [0, 0, 0, 1], "over_s": 2.5}}})");
    ASSERT_TRUE(posed) << posed.error().message;
    // The recipe's inner keys are sorted too, over_s before to.
    EXPECT_EQ(*posed, R"({"seed":5,"source":"pose","scenario":null,"pump_start_ns":9,)"
                      R"("source_offset_ns":3,"mode":"default","profile":null,"recipe":{"pose":)"
                      R"({"from":[0.1,0.2,0.30000000000000004,1],"over_s":2.5,"to":[0,0,0,1]}}})");
    const auto none = record_header(
        R"({"seed": 5, "source": "handheld", "pump_start_ns": 9, "recipe": null})");
    ASSERT_TRUE(none) << none.error().message;
    // An explicit null recipe is kept as the last field.
    EXPECT_THAT(*none, ::testing::EndsWith(R"("profile":null,"recipe":null})"));

    // Malformed or truncated JSON, a missing or negative seed, a non-string source and a string
    // pump_start_ns are all refused with 'describe' in the message.
    for (const char* bad : {"", "[1]", "{\"seed\": 1", R"({"source": "x", "pump_start_ns": 0})",
                            R"({"seed": -1, "source": "x", "pump_start_ns": 0})",
                            R"({"seed": 1, "source": 2, "pump_start_ns": 0})",
                            R"({"seed": 1, "source": "x", "pump_start_ns": "0"})"}) {
        SCOPED_TRACE(bad);
        const auto header = record_header(bad);
        ASSERT_FALSE(header);
        EXPECT_THAT(header.error().message, HasSubstr("describe"));
    }
}

// source_change compares a recording's header with a later describe answer. It is empty when
// source and offset match, 'from A to B' when the source differs, and 'A reloaded' when only the
// offset moved.
TEST(RecordHeader, SourceChangeIsNamedAndOnlyAChange) {
    const std::string header =
        R"({"seed":5,"source":"handheld","scenario":null,"pump_start_ns":9,"source_offset_ns":0})";
    const std::string walk =
        R"({"seed":5,"source":"scenario:walk","pump_start_ns":9,"source_offset_ns":400})";
    // An unknown offset in the header, JSON that does not parse on either side and a non-string
    // source all give an empty string rather than an error.
    const struct {
        std::string header, describe, change;
    } kCases[] = {
        {header, R"({"seed": 5, "source": "handheld", "source_offset_ns": 0, "t": 3})", ""},
        {header, R"({"source": "gesture:shake", "source_offset_ns": 700})",
         "from handheld to gesture:shake"},
        {walk, R"({"source": "scenario:walk", "source_offset_ns": 9000})", "scenario:walk reloaded"},
        // A header written before the pump took the source: its offset is not known.
        {R"({"source":"scenario:walk","source_offset_ns":null})", walk, ""},
        {header, "not json", ""},
        {header, R"({"source": 3})", ""},
        {"[]", walk, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.describe);
        EXPECT_EQ(source_change(c.header, c.describe), c.change);
    }
}

using Payload = Event::EventPayload;

// Fills the four fields the record tests compare; every other field keeps Event's default.
Event MakeEvent(int32_t handle, SensorType type, int64_t t, Payload payload) {
    Event e;
    e.sensorHandle = handle;
    e.sensorType = type;
    e.timestamp = t;
    e.payload = std::move(payload);
    return e;
}

// The file a RecordSink writes, read back.
std::string Recorded(const std::function<void(RecordSink&)>& drive, int* header_calls,
                     const std::string& header = R"({"seed":1,"pump_start_ns":5})") {
    // The sink lives in an inner scope so it is destroyed before the file is rewound and read;
    // each call of the header callback increments *header_calls.
    std::FILE* file = std::tmpfile();
    {
        RecordSink sink(file, [&]() -> Result<std::string> {
            ++*header_calls;
            return header;
        });
        drive(sink);
    }
    std::rewind(file);
    std::string text;
    char buf[4096];
    // Reads the whole file back in 4 KiB chunks until fread returns 0.
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), file)) > 0;) text.append(buf, n);
    std::fclose(file);
    return text;
}

// The header is fetched only once, on the first batch of events and not on an empty tick; each
// event line is event_jsonl of the event and the second argument of the on_events call that
// brought it.
TEST(RecordSink, HeaderOnceThenTheStreamLinesAndAReplayReadsThemBack) {
    const std::vector<Event> first = {
        MakeEvent(1, SensorType::ACCELEROMETER, 1000,
                  Payload::make<Payload::vec3>(Payload::Vec3{0.25f, -1.5f, 9.75f, {}})),
        MakeEvent(8, SensorType::LIGHT, 1000, Payload::make<Payload::scalar>(320.0f))};
    const std::vector<Event> second = {
        MakeEvent(1, SensorType::ACCELEROMETER, 2000,
                  Payload::make<Payload::vec3>(Payload::Vec3{0.5f, -1.0f, 9.5f, {}}))};
    int calls = 0;
    const std::string text = Recorded(
        [&](RecordSink& sink) {
            sink.on_tick(false);  // no events yet: no header yet
            sink.on_events(first, 111);
            sink.on_events(second, 222);
            sink.on_tick(true);
        },
        &calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text, std::string(R"({"seed":1,"pump_start_ns":5})") + "\n" +
                        event_jsonl(first[0], 111) + "\n" + event_jsonl(first[1], 111) + "\n" +
                        event_jsonl(second[0], 222) + "\n");

    // parse_trace reads the file back: accelerometer times count from the first stamp, so 1000 ns
    // and 2000 ns become 0 and 1e-6 s, and the light event is not in this channel.
    const auto trace = scenario::parse_trace(text);
    ASSERT_TRUE(trace) << trace.error().message;
    const auto& accel = trace->at(scenario::TraceChannel::accelerometer);
    EXPECT_EQ(accel.t, (std::vector<double>{0.0, 1e-6}));
    // Values are stored flat, three per sample, in stamp order.
    EXPECT_EQ(accel.values, (std::vector<float>{0.25f, -1.5f, 9.75f, 0.5f, -1.0f, 9.5f}));
}

// When no event ever came, a final tick still writes the header line on its own.
TEST(RecordSink, WithoutEventsStillSaysWhatItRecordedAndAFailedHeaderEndsTheSession) {
    int calls = 0;
    EXPECT_EQ(Recorded([](RecordSink& sink) { sink.on_tick(true); }, &calls),
              R"({"seed":1,"pump_start_ns":5})" "\n");

    std::FILE* file = std::tmpfile();
    RecordSink failing(file, []() -> Result<std::string> {
        return Error{"describe failed: the service died"};
    });
    EXPECT_FALSE(failing.failed());
    // Even an empty batch fetches the header. Its failure marks the sink failed, keeps the message
    // and writes nothing, so the file stays at offset 0.
    failing.on_events({}, 1);
    EXPECT_TRUE(failing.failed());
    EXPECT_EQ(failing.error(), "describe failed: the service died");
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
}

// describe_text prints each top-level field as 'key: value' in the answer's order, with strings
// unquoted and nested values as compact JSON; the ESC character in source is shown as '?'.
TEST(DescribeText, OneLinePerFieldWithControlCharactersMasked) {
    const auto text = describe_text(
        R"({"seed": 5489, "source": "scenario:a\u001b[2Jb", "scenario": null, "t": 0.5,)"
        R"( "params": {"phase": [1, 2]}})");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "seed: 5489\nsource: scenario:a?[2Jb\nscenario: null\nt: 0.5\n"
              "params: {\"phase\":[1,2]}\n");
    // An answer that is not an object, or is not complete JSON, is refused.
    EXPECT_FALSE(describe_text("[]"));
    EXPECT_FALSE(describe_text("{"));
}

// A scenario folder with traces beside it.
class UploadTest : public ::testing::Test {
  protected:
    // Stops the test early when TempDir gave no path.
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
    // Writes the text under the temporary folder, replacing any file of that name, and returns the
    // full path.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = tmp_.file(name);
        std::ofstream(path) << text;
        return path;
    }
    TempDir tmp_{"qelvo-upload"};
    // Declared after tmp_, so this reference binds only once tmp_ is constructed.
    const std::string& dir_ = tmp_.path();
};

// a.csv is read by two segments but is named and opened once; names keep the order in which they
// first appear, and trace_fds runs parallel to them.
TEST_F(UploadTest, NamesEachTraceOnceWithAnOpenFileOfIt) {
    Write("a.csv", "t,light\n0,10\n1,20\n");
    Write("b.csv", "t,ax,ay,az\n0,0,0,9.8\n");
    const std::string path = Write("s.json", R"({"timeline": [
        {"type": "replay", "file": "a.csv", "duration_s": 1},
        {"type": "replay", "file": "b.csv", "duration_s": 1},
        {"type": "replay", "file": "a.csv"}]})");
    const auto upload = client::prepare_scenario(path);
    ASSERT_TRUE(upload) << upload.error().message;
    EXPECT_EQ(upload->trace_names, (std::vector<std::string>{"a.csv", "b.csv"}));
    ASSERT_EQ(upload->trace_fds.size(), 2u);
    // Zeroed so that the seven bytes read form a terminated string; index 1 is b.csv's descriptor,
    // read from offset 0.
    char head[8] = {};
    ASSERT_EQ(::pread(upload->trace_fds[1].get(), head, 7, 0), 7);
    EXPECT_STREQ(head, "t,ax,ay");
    // The uploaded text keeps the trace names as the scenario wrote them.
    EXPECT_THAT(upload->text, HasSubstr("\"b.csv\""));
}

// An export's files are each passed by name, the same file once even when two segments read it
// (as different sensors); one it cannot read is named with its place.
TEST_F(UploadTest, PassesEveryFileOfAnExport) {
    // Names keep the order in which they first appear across the segments' files maps, so G.csv
    // comes before M.csv.
    Write("G.csv", "time,seconds_elapsed,z,y,x\n0,0,0.3,0.2,0.1\n");
    Write("M.csv", "time,seconds_elapsed,z,y,x\n0,0,-40,-5,20\n");
    const std::string path = Write("s.json", R"({"timeline": [
        {"type": "replay", "format": "sensor-logger", "duration_s": 1,
         "files": {"gyroscope": "G.csv", "magnetometer": "M.csv"}},
        {"type": "replay", "format": "sensor-logger", "files": {"gravity": "G.csv"}}]})");
    const auto upload = client::prepare_scenario(path);
    ASSERT_TRUE(upload) << upload.error().message;
    EXPECT_EQ(upload->trace_names, (std::vector<std::string>{"G.csv", "M.csv"}));
    EXPECT_EQ(upload->trace_fds.size(), 2u);
    // s.json has no time column, so it cannot be read as a sensor-logger file.
    const std::string bad = Write("bad.json", R"({"timeline": [
        {"type": "replay", "format": "sensor-logger", "files": {"gyroscope": "s.json"}}]})");
    const auto refused = client::prepare_scenario(bad);
    ASSERT_FALSE(refused);
    // The message nests the place in the timeline, the name as written, the full path, and the
    // line and column that were refused.
    EXPECT_THAT(refused.error().message,
                HasSubstr("timeline[0].files.gyroscope: s.json: " + dir_ + "/s.json: line 1, time: missing"));
}

TEST_F(UploadTest, RefusalsNameTheFileAndPlace) {
    // Its third line is not a row of numbers.
    Write("garbage.csv", "t,light\n0,10\nnot a row\n");
    // Each document overwrites s.json; the message must name the scenario's path and the part
    // refused, whether that is a trace, a field or a line number.
    const struct {
        std::string document;
        const char* named;
    } cases[] = {
        {R"({"timeline": [{"type": "replay", "file": "missing.csv"}]})", "missing.csv"},
        {R"({"timeline": [{"type": "replay", "file": "garbage.csv"}]})", "garbage.csv"},
        {R"({"timeline": [{"type": "hold", "duration_s": "x"}]})", "duration_s"},
        {"{\"timeline\": [\n{\"type\": \"spin\"}]}", "line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const std::string path = Write("s.json", c.document);
        const auto upload = client::prepare_scenario(path);
        ASSERT_FALSE(upload);
        EXPECT_THAT(upload.error().message, HasSubstr(path));
        EXPECT_THAT(upload.error().message, HasSubstr(c.named));
    }
    // The folder itself, given as the scenario path, is refused.
    const auto folder = client::prepare_scenario(dir_);
    ASSERT_FALSE(folder);
    EXPECT_THAT(folder.error().message, HasSubstr("not a regular file"));
}

}  // namespace
}  // namespace qelvo::testing
