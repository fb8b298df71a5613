// The limits of what a scenario or trace may ask for: what cannot be represented is refused at
// parse time with its line and key, what is accepted samples to finite values, and a trace is
// read in blocks within a budget of sample memory.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/scenario/scenario_file.h"
#include "engine/scenario/text_lines.h"
#include "tests/engine/scenario_fixture.h"
#include "tests/support/temp_dir.h"

namespace qelvo::testing {

using namespace ::qelvo::scenario;
namespace {

TraceReader ReaderOf(std::map<std::string, std::string> files) {
    // A native-format reader with no kind argument. It parses the in-memory text within the budget
    // the scenario parser passes in.
    return [files = std::move(files)](std::string_view name, size_t budget) -> TraceResult {
        const auto it = files.find(std::string(name));
        if (it == files.end()) return Error{"no such file"};
        return parse_trace(it->second, budget);
    };
}

std::string ErrorOf(std::string_view text, const TraceReader& reader = {}) {
    ScenarioResult r = parse_scenario(text, reader);
    return r ? "accepted" : r.error().message;
}

// `count` copies of `segment`, comma-separated, then a last open hold.
std::string Timeline(const std::string& segment, size_t count) {
    // count copies followed by a closing hold. Timeline(seg, kMaxSegments) therefore has one
    // segment more than the limit.
    std::string doc = "{\"timeline\": [";
    for (size_t i = 0; i < count; ++i) doc += segment + ",";
    return doc + "{\"type\": \"hold\"}]}";
}

// A CSV trace of `rows` rows of every column at `value`, times ascending.
std::string FullCsv(size_t rows, const char* value) {
    // Twenty-one columns: t, fifteen value columns, the quaternion and light.
    std::string csv =
        "t,ax,ay,az,gx,gy,gz,mx,my,mz,gravx,gravy,gravz,linx,liny,linz,qx,qy,qz,qw,light\n";
    for (size_t r = 0; r < rows; ++r) {
        csv += std::to_string(r);
        for (int c = 0; c < 15; ++c) csv += std::string(",") + value;
        // The quaternion is always the identity (0, 0, 0, 1), so each row holds a valid
        // orientation whatever value the other columns get.
        csv += ",0,0,0,1,";
        csv += value;
        csv += "\n";
    }
    return csv;
}

TEST(ScenarioLimits, WhatCannotBeRepresentedIsRefusedByLineAndKey) {
    const auto csv = [](const char* row) {
        return ReaderOf({{"a.csv", std::string("t,gravx,gravy,gravz,linx,liny,linz\n") + row}});
    };
    const std::string replay = "{\"timeline\": [\n{\"type\": \"replay\", \"file\": \"a.csv\"}]}";
    // A single data line of 70,002 bytes, past the 65,536-byte line limit.
    const std::string long_line = "t,light\n0," + std::string(70000, '1') + "\n";
    // Rows of every column take 136 bytes: two traces of this many rows (each well under 16 MiB
    // of text) overrun the samples budget together, not alone.
    const std::string half_budget = FullCsv(250000, "0");
    const std::string two_replays =
        "{\"timeline\": [\n{\"type\": \"replay\", \"file\": \"a.csv\"},\n"
        "{\"type\": \"replay\", \"file\": \"b.csv\"}]}";
    const struct {
        const char* name;
        std::string doc;
        TraceReader reader;
        std::string want;
    } kCases[] = {
        {"a looped turn of 36000 degrees in 1e-40 s",
         "{\"loop\": true, \"timeline\": [\n{\"type\": \"rotate\", \"by_deg\": 36000, \"axis\": "
         "\"z\",\n \"duration_s\": 1e-40}]}",
         {},
         "line 3, timeline[0].duration_s: too short for the turn"},
        {"a turn to a pose in 1 ms",
         "{\"timeline\": [{\"type\": \"hold\", \"duration_s\": 1},\n{\"type\": \"rotate\", \"to\": "
         "{\"pitch_deg\": 10}, \"duration_s\": 0.001}]}",
         {},
         "line 2, timeline[1].duration_s: too short for the turn"},
        {"trace gravity and linear acceleration at 3e38", replay, csv("0,3e38,0,0,3e38,0,0\n"),
         "line 2, timeline[0].file: a.csv: line 2, gravx: must lie in"},
        {"trace value just past the bound", replay, csv("0,0,0,0,0,0,-1000001\n"),
         "line 2, timeline[0].file: a.csv: line 2, linz: must lie in"},
        {"record value past the bound", replay,
         ReaderOf({{"a.csv",
                    "{\"pump_start_ns\": 0}\n{\"timestamp\": 1, \"sensorHandle\": 1, "
                    "\"values\": [0, 2e6, 0]}\n"}}),
         "line 2, timeline[0].file: a.csv: line 2, values: must lie in"},
        {"a trace line past 64 KiB", replay, ReaderOf({{"a.csv", long_line}}),
         "line 2, timeline[0].file: a.csv: line 2: longer than 65536 bytes"},
        {"traces over the samples budget together", two_replays,
         ReaderOf({{"a.csv", half_budget}, {"b.csv", half_budget}}),
         "line 3, timeline[1].file: b.csv: line 243449: the traces hold more than 64 MiB of "
         "samples"},
        {"a file name past 4096 bytes",
         "{\"timeline\": [\n{\"type\": \"replay\", \"file\": \"" + std::string(5000, 'a') + "\"}]}",
         ReaderOf({}), "line 2, timeline[0].file: longer than 4096 bytes"},
        {"more segments than a document carries",
         Timeline("{\"type\":\"hold\",\"duration_s\":1}", kMaxSegments),
         {},
         "line 1, timeline: has more than 2000 segments"},
        {"a document over 64 KiB once written compactly",
         Timeline("{\"type\":\"hold\",\"duration_s\":1e5,\"light_lux\":1e5}", 1300),
         {},
         "line 1: the document is larger than 64 KiB once written compactly"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string got = ErrorOf(c.doc, c.reader);
        EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    }
    // One such trace alone is within the budget.
    EXPECT_EQ(ErrorOf(two_replays, ReaderOf({{"a.csv", half_budget}, {"b.csv", "t,light\n0,1\n"}})),
              "accepted");
}

// The extremes that are accepted: every value of every sample is finite.
TEST(ScenarioLimits, AcceptedExtremesSampleFiniteValues) {
    // 1e6 is the bound itself. The "just past the bound" case shows that -1000001 is refused.
    const std::string big = "1000000";
    const auto reader = ReaderOf(
        {{"g.csv", "t,gravx,gravy,gravz,linx,liny,linz,light\n0," + big + ",-" + big + "," + big +
                       "," + big + ",-" + big + "," + big + "," + big + "\n1,1,2,3,4,5,6,7\n"},
         {"a.csv", "t,ax,ay,az\n0,-" + big + "," + big + ",0\n"}});
    const auto sc = ParseOrFail(R"({"loop": true, "light_lux": 100000,
        "noise": {"accelerometer": {"bias": [10000, -10000, 10000], "white_sd": 10000},
                  "gyroscope": {"bias": [10000, 10000, 10000], "white_sd": 10000}},
        "timeline": [
        {"type": "rotate", "by_deg": 36000, "axis": [1, 1, 0], "duration_s": 1},
        {"type": "rotate", "by_deg": -36000, "axis": "z", "frame": "world", "duration_s": 1},
        {"type": "hold", "duration_s": 1},
        {"type": "rotate", "to": {"azimuth_deg": 180, "pitch_deg": 0}, "duration_s": 0.005},
        {"type": "shake", "amplitude_mps2": 200, "frequency_hz": 100, "angle_deg": 90,
         "duration_s": 1},
        {"type": "walk", "step_hz": 10, "vertical_mps2": 100, "forward_mps2": 100,
         "lateral_mps2": 100, "sway_deg": 45, "duration_s": 1},
        {"type": "replay", "file": "g.csv", "interpolation": "linear", "duration_s": 2},
        {"type": "replay", "file": "a.csv", "duration_s": 1}]})",
                                reader);
    ASSERT_NE(sc, nullptr);
    ScenarioSource source(sc, 7);
    size_t checked = 0;
    // The step is 2^-10 s, which is exact in binary, so t adds up without rounding drift. The loop
    // covers two lengths of the looped timeline.
    for (double t = 0.0; t < 2.0 * source.length_s(); t += 0.0009765625) {
        const MotionSample s = source.sample(t);
        for (const auto* v : {&s.accel, &s.gravity, &s.linear_accel, &s.gyro, &s.mag}) {
            for (const float x : *v) ASSERT_TRUE(std::isfinite(x)) << "t " << t;
        }
        for (const float x : s.quat) ASSERT_TRUE(std::isfinite(x)) << "t " << t;
        ASSERT_TRUE(std::isfinite(s.light_lux)) << "t " << t;
        ++checked;
    }
    // Makes sure the loop really sampled the timeline and did not stop after a few steps.
    EXPECT_GT(checked, 10000u);
}

// A trace read in pieces of any size, or from its file a block at a time, is the one read whole;
// its rows are sized once from the line count, and its samples stay within their budget.
TEST(ScenarioLimits, TracesReadInPiecesAreTheSameAndWithinTheirBudget) {
    // The comment line and the blank line at the end check that trailing non-row lines parse the
    // same when split.
    const std::string csv = FullCsv(3000, "0.25") + "# a comment\n\n";
    std::string record = "{\"seed\": 1, \"pump_start_ns\": 0}\n";
    for (int i = 0; i < 2000; ++i) {
        // A record stream of 2000 lines spread over sensor handles 1 to 8, each line with five
        // values.
        record += "{\"timestamp\": " + std::to_string(i * 1000) +
                  ", \"sensorHandle\": " + std::to_string(1 + i % 8) +
                  ", \"values\": [0.5, 0.25, 0.125, 0.0625, 0]}\n";
    }
    TempDir dir("qelvo-trace");
    for (const std::string& text : {csv, record}) {
        const TraceResult whole = parse_trace(text);
        ASSERT_TRUE(whole) << whole.error().message;
        // One-byte pieces split every token; 7-byte pieces cut lines at shifting places; 4096
        // bytes matches a block-sized read.
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(piece);
            TraceParser parser;
            for (size_t at = 0; at < text.size(); at += piece)
                ASSERT_TRUE(parser.feed(std::string_view(text).substr(at, piece)));
            const TraceResult cut = parser.finish();
            ASSERT_TRUE(cut) << cut.error().message;
            for (size_t c = 0; c < kTraceChannelCount; ++c) {
                EXPECT_EQ(cut->series[c].t, whole->series[c].t);
                EXPECT_EQ(cut->series[c].values, whole->series[c].values);
            }
        }
        const std::string path = dir.file("trace");
        std::ofstream(path, std::ios::trunc) << text;
        // The descriptor is closed right after read_trace_fd, so it does not stay open if a later
        // ASSERT ends the test.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const TraceResult read = read_trace_fd(fd);
        ::close(fd);
        ASSERT_TRUE(read) << read.error().message;
        for (size_t c = 0; c < kTraceChannelCount; ++c) {
            const TraceSeries& s = read->series[c];
            EXPECT_EQ(s.values, whole->series[c].values);
            // No more room than an eighth beyond the rows.
            EXPECT_LE(s.t.capacity(), s.t.size() + s.t.size() / 8);
            EXPECT_LE(s.values.capacity(), s.values.size() + s.values.size() / 8);
        }
    }
    const TraceResult exact = parse_trace(csv);
    ASSERT_TRUE(exact);
    // 3000 rows at 136 bytes each is 408,000 bytes.
    EXPECT_EQ(exact->sample_bytes(), 3000u * 136u);
    // A budget exactly equal to the samples' size is accepted, so the limit is inclusive.
    EXPECT_TRUE(parse_trace(csv, 3000 * 136));
    const TraceResult short_budget = parse_trace(csv, 3000 * 136 - 1);
    ASSERT_FALSE(short_budget);
    EXPECT_EQ(short_budget.error().message,
              "line 3001: the traces hold more than 64 MiB of samples");
}

}  // namespace
}  // namespace qelvo::testing
