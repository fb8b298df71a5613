// Replay segments of an export format: how a document names the files, that they are lined up on
// their shared clock and read once, the scenario's limits, and the shipped samples (etc/traces/)
// replayed against the model they were written from.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/scenario/trace_format.h"
#include "tests/engine/scenario_fixture.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::scenario;

// Files from memory, read as the segment's format says; counts the reads.
TraceFileReader FilesOf(std::map<std::string, std::string> files, int* reads = nullptr) {
    // The map is moved into the reader, so the reader keeps its own copy of the files. The count
    // goes through a raw pointer, so the counter must outlive every call of the reader.
    return [files = std::move(files), reads](std::string_view name, const TraceFileKind& kind,
                                             size_t budget) -> TraceResult {
        // The count goes up before the lookup, so asking for a name that is not in the map still
        // counts as a read. A null pointer turns counting off.
        if (reads != nullptr) ++*reads;
        const auto it = files.find(std::string(name));
        if (it == files.end()) return Error{"no such file"};
        return parse_trace(it->second, kind, budget);
    };
}

// Turns a result into "accepted" or its error message, so each case compares a single string.
std::string ErrorOf(std::string_view text, const TraceFileReader& reader) {
    const ScenarioResult r = parse_scenario_files(text, reader);
    return r ? "accepted" : r.error().message;
}

std::string SensorLoggerFile(int64_t first_ns, int rows) {
    std::string text = "time,seconds_elapsed,z,y,x\n";
    // The row index goes in the last column, x; the z column holds 9.8 and y holds 0.
    for (int i = 0; i < rows; ++i)
        text += std::to_string(first_ns + i * 100000000LL) + ",0,9.8,0," + std::to_string(i) + "\n";
    return text;
}

TEST(ExportReplay, FilesShareTheirClockAndTraceTimeStartsAtTheFirstSample) {
    // The gyroscope starts 0.5 s after the total acceleration, on the same clock.
    const auto reader = FilesOf(
        {{"A.csv", SensorLoggerFile(2000000000, 3)}, {"G.csv", SensorLoggerFile(2500000000, 4)}});
    // Two files of one segment: A begins at 2.0 s and G at 2.5 s on the nanosecond clock. The
    // earliest first sample, 2.0 s, becomes trace time 0.
    const auto sc =
        parse_scenario_files(R"({"timeline": [{"type": "replay", "format": "sensor-logger",
        "files": {"total_acceleration": "A.csv", "gyroscope": "G.csv"}}]})",
                             reader);
    ASSERT_TRUE(sc) << sc.error().message;
    const Segment& seg = (*sc)->timeline[0];
    EXPECT_DOUBLE_EQ(seg.trace->at(TraceChannel::accelerometer).t.front(), 0.0);
    EXPECT_DOUBLE_EQ(seg.trace->at(TraceChannel::gyroscope).t.front(), 0.5);
    // The duration runs from 2.0 s to the gyroscope's fourth row at 2.5 + 3 × 0.1 = 2.8 s, which
    // is 0.8 s.
    EXPECT_DOUBLE_EQ(seg.duration_s, 0.8);
    ScenarioSource source(*sc, 1);
    // In trace time the gyroscope rows sit at 0.5, 0.6, 0.7 and 0.8 with x = 0..3. At 0.65 s the
    // last row at or before t is index 1, so the x axis reads 1, not 1.5.
    EXPECT_FLOAT_EQ(source.sample(0.65).gyro[0], 1.0f);  // held from the gyroscope's 0.6 s row
    // The acceleration rows sit at 0.0, 0.1 and 0.2 with x = 0, 1, 2. At 0.15 s the held row is
    // the 0.1 s one, so x reads 1.
    EXPECT_FLOAT_EQ(source.sample(0.15).accel[0], 1.0f);
}

TEST(ExportReplay, AnExportIsReadOnceHoweverManySegmentsPlayIt) {
    int reads = 0;
    const auto reader = FilesOf({{"A.csv", SensorLoggerFile(0, 2)}}, &reads);
    const std::string seg =
        R"({"type": "replay", "format": "sensor-logger", "files": {"gravity": "A.csv"}})";
    // The same segment text appears twice, so both segments name A.csv under the same key.
    const auto sc = parse_scenario_files(R"({"timeline": [)" + seg + "," + seg + "]}", reader);
    ASSERT_TRUE(sc) << sc.error().message;
    // One call of the reader for two segments: the second segment reuses what the first read.
    EXPECT_EQ(reads, 1);
    // This compares pointers, so both segments share one trace object rather than equal copies.
    EXPECT_EQ((*sc)->timeline[0].trace, (*sc)->timeline[1].trace);
}

TEST(ExportReplay, SegmentRefusalsNameTheirPlace) {
    const std::map<std::string, std::string> files = {
        {"A.csv", SensorLoggerFile(0, 2)},
        {"bad.csv", "time,seconds_elapsed,z,y,x\n0,0,1,2,x\n"},
        {"log.txt", "UncalGyro,0,5,1,2,3\n"},
    };
    const auto reader = FilesOf(files);
    const auto doc = [](const std::string& keys) {
        return R"({"timeline": [{"type": "replay", )" + keys + "}]}";
    };
    const struct {
        std::string keys;
        const char* error;
    } cases[] = {
        {R"("format": "csv", "file": "A.csv")",
         "line 1, timeline[0].format: must be sensor-logger, phyphox or gnss-logger"},
        {R"("format": "gnss-logger", "files": {"gyroscope": "log.txt"})",
         "line 1, timeline[0].files: a gnss-logger log is one file"},
        {R"("format": "gnss-logger")", "line 1, timeline[0].file: missing"},
        {R"("format": "sensor-logger", "file": "A.csv")",
         "line 1, timeline[0].file: this format has a file per sensor: name them in files"},
        {R"("format": "sensor-logger")", "line 1, timeline[0].files: missing"},
        {R"("format": "sensor-logger", "files": {})", "line 1, timeline[0].files: names no file"},
        {R"("format": "sensor-logger", "files": {"gyroscope": 3})",
         "line 1, timeline[0].files.gyroscope: must be a string"},
        {R"("format": "sensor-logger", "files": {"linear_acceleration": "A.csv"})",
         "line 1, timeline[0].files.linear_acceleration: not a sensor-logger file (accelerometer, "
         "total_acceleration, gyroscope, magnetometer, gravity, orientation)"},
        {R"("format": "phyphox", "files": {"orientation": "A.csv"})",
         "line 1, timeline[0].files.orientation: not a phyphox file (accelerometer, "
         "linear_acceleration, gyroscope, magnetometer)"},
        {R"("format": "phyphox", "platform": "ios", "files": {"gyroscope": "A.csv"})",
         "line 1, timeline[0].platform: only a sensor-logger export names its platform"},
        {R"("format": "sensor-logger", "platform": "windows", "files": {"gyroscope": "A.csv"})",
         "line 1, timeline[0].platform: must be android or ios"},
        {R"("file": "A.csv", "platform": "ios")", "line 1, timeline[0].platform: unknown key"},
        {R"("format": "sensor-logger", "files": {"gravity": "A.csv", "gyroscope": "bad.csv"})",
         "line 1, timeline[0].files.gyroscope: bad.csv: line 2, x: not a finite number"},
        {R"("format": "sensor-logger", "files": {"gyroscope": "none.csv"})",
         "line 1, timeline[0].files.gyroscope: none.csv: no such file"},
    };
    // These errors are compared exactly; the other test files compare only a prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(ErrorOf(doc(c.keys), reader), c.error);
    }
    // A reader of our own formats only cannot read an export.
    const TraceReader native = [](std::string_view, size_t) -> TraceResult {
        // This reader has no format-kind parameter and always fails. Its message "unused" does not
        // appear in the expected refusal.
        return Error{"unused"};
    };
    // parse_scenario takes the native reader, unlike parse_scenario_files, so it cannot hand the
    // gnss-logger kind to the reader.
    const ScenarioResult r =
        parse_scenario(doc(R"("format": "gnss-logger", "file": "log.txt")"), native);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "line 1, timeline[0].file: log.txt: traces of an export format cannot be read here");
}

// Every file of an export counts toward the scenario's 8, beside its own traces.
TEST(ExportReplay, FilesCountTowardTheScenariosEight) {
    std::map<std::string, std::string> files;
    // Nine one-row sensor-logger files, f0 to f8, enough to go one past the limit.
    for (int i = 0; i < 9; ++i) files["f" + std::to_string(i)] = SensorLoggerFile(0, 1);
    // f5 is named as the orientation file below, so it gets a quaternion-shaped header instead of
    // the x/y/z one.
    files["f5"] = "time,qx,qy,qz,qw\n0,0,0,0,1\n";
    // A trace in the project's own column format, for the native replay segment.
    files["t.csv"] = "t,gx,gy,gz\n0,1,2,3\n";
    const auto reader = FilesOf(files);
    // One segment that names all six sensor-logger sensors: six traces.
    const std::string six = R"({"type": "replay", "format": "sensor-logger", "files": {
        "accelerometer": "f0", "total_acceleration": "f1", "gravity": "f2", "gyroscope": "f3",
        "magnetometer": "f4", "orientation": "f5"}, "duration_s": 1})";
    const std::string native = R"({"type": "replay", "file": "t.csv", "duration_s": 1})";
    // Six and one of our own and one more sensor-logger file: eight, accepted.
    const std::string one_more =
        R"({"type": "replay", "format": "sensor-logger", "files": {"gravity": "f6"}})";
    // Six, plus one native, plus one more file makes eight, which is the limit and is accepted.
    EXPECT_EQ(ErrorOf(R"({"timeline": [)" + six + "," + native + "," + one_more + "]}", reader),
              "accepted");
    // Two extra files make nine. The count is exceeded at the second of them, gyroscope (f7), not
    // at gravity.
    const std::string two_more = R"({"type": "replay", "format": "sensor-logger",
        "files": {"gravity": "f6", "gyroscope": "f7"}})";
    EXPECT_EQ(ErrorOf(R"({"timeline": [)" + six + "," + native + "," + two_more + "]}", reader),
              "line 4, timeline[2].files.gyroscope: more than 8 different traces in one scenario");
}

// The shipped samples, written from portrait-landscape.json with seed 7 at 25 Hz for 4 s, replay
// that motion: at each row's time the replay gives the model's values.
TEST(ExportReplay, ShippedSamplesReplayTheMotionTheyWereWrittenFrom) {
    const auto model = LoadExample(std::string(QELVO_SCENARIO_DIR) + "/portrait-landscape.json");
    ASSERT_NE(model, nullptr);
    // Seed 7 is the seed the samples were written with, so the model gives the same values the
    // rows hold.
    ScenarioSource want(model, 7);
    const struct {
        const char* folder;
        bool orientation;  // whether the export carries one
    } samples[] = {{"sensor-logger", true}, {"phyphox", false}, {"gnss-logger", true}};
    for (const auto& s : samples) {
        SCOPED_TRACE(s.folder);
        const auto sc = LoadExample(std::string(QELVO_TRACE_DIR) + "/" + s.folder + "/replay.json");
        ASSERT_NE(sc, nullptr);
        EXPECT_NEAR(sc->timeline[0].duration_s, 4.0, 1e-6);
        // The replay gets another seed. The comparison below checks that the replayed values still
        // match the model within tolerance.
        ScenarioSource got(sc, 1);
        // Every time is a multiple of 0.04 s, so each one falls on a 25 Hz row. 3.96 s is the last
        // of the 100 rows written over 4 s.
        for (const double t : {0.0, 1.0, 2.4, 2.6, 2.88, 3.2, 3.96}) {
            SCOPED_TRACE(t);
            const MotionSample a = got.sample(t);
            const MotionSample b = want.sample(t);
            // Each quantity has its own tolerance: acceleration 1e-4, rate 1e-5, field 1e-3.
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(a.accel[k], b.accel[k], 1e-4);
                EXPECT_NEAR(a.gyro[k], b.gyro[k], 1e-5);
                EXPECT_NEAR(a.mag[k], b.mag[k], 1e-3);
            }
            if (s.orientation) {
                // The angle uses |w|, so q and -q, which are the same orientation, compare as 0
                // degrees apart.
                EXPECT_LT(AngleBetweenDeg(QuatOf(a), QuatOf(b)), 1e-3);
            }
        }
    }
}

}  // namespace
}  // namespace qelvo::testing
