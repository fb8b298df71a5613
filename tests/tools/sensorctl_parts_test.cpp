// qelvo-sensorctl's own logic without a service: its figures, its live table and its command
// line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "tools/client/counted.h"
#include "tools/sensorctl/conformance_timing.h"
#include "tools/sensorctl/live_table.h"
#include "tools/sensorctl/sensorctl_options.h"
#include "tools/sensorctl/stream_stats.h"
#include "tools/sensorctl/terminal_size.h"

namespace qelvo::testing {

using namespace ::qelvo::client;
using namespace ::qelvo::sensorctl;

namespace {

// The cases fit a nearest rank of ceil(p/100 × n) on the sorted values, whatever the input order:
// {5,1,4,2,3} at p50 sorts to 1..5 and takes rank 3, so 3; {1,2,3,4} at p50 takes rank 2, so 2,
// not an average; ten values at p99 take rank ceil(9.9) = 10, so 100. An empty list gives 0 rather
// than failing.
TEST(SensorctlStats, NearestRankPercentiles) {
    const struct {
        std::vector<int64_t> values;
        double p;
        int64_t expected;
    } cases[] = {
        {{}, 50, 0},
        {{7}, 99, 7},
        {{5, 1, 4, 2, 3}, 50, 3},
        {{1, 2, 3, 4}, 50, 2},
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 99, 100},
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 90, 90},
    };
    for (auto c : cases) {
        // The trace names the values and p, so a failure inside the loop says which case broke.
        SCOPED_TRACE(::testing::PrintToString(c.values) + " p" + std::to_string(c.p));
        EXPECT_EQ(percentile(c.values, c.p), c.expected);
    }
}

// The five events land at 1000, 1020, 1040, 1060 and 1086 ms, so four periods span 86 ms and the
// rate is 4 / 0.086 Hz. The periods {20, 20, 20, 26} have a median of 20 ms and deviate from it by
// {0, 0, 0, 6}, whose p99 is 6 ms. Sensor 8 has one event, no period at all, so its rate is 0.
TEST(SensorctlStats, RatePeriodAndLatencyPerSensor) {
    StreamStats stats;
    // Sensor 1: periods 20, 20, 20, 26 ms, each read 50 us after it was made; sensor 8 once.
    const int64_t ms = 1'000'000;
    int64_t t = 1000 * ms;
    // The first period is 0 so the first event sits at exactly 1000 ms and is counted without
    // adding a period.
    for (const int64_t period : {0L, 20 * ms, 20 * ms, 20 * ms, 26 * ms}) {
        t += period;
        stats.add(1, t, t + 50'000);
    }
    // With add(handle, made, read), read minus made is 4 − 5 = −1 ms, and the latency figures keep
    // that negative value rather than dropping or clamping it.
    stats.add(8, 5 * ms, 4 * ms);  // read "before" it was made: another clock, still counted
    const auto figures = stats.figures();
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].handle, 1);
    EXPECT_EQ(figures[0].events, 5u);
    EXPECT_DOUBLE_EQ(figures[0].rate_hz, 4 / 0.086);
    EXPECT_EQ(figures[0].period_median_ns, 20 * ms);
    EXPECT_EQ(figures[0].period_p99_deviation_ns, 6 * ms);
    EXPECT_EQ(figures[0].latency_median_ns, 50'000);
    EXPECT_EQ(figures[1].handle, 8);
    EXPECT_EQ(figures[1].events, 1u);
    EXPECT_EQ(figures[1].rate_hz, 0.0);
    EXPECT_EQ(figures[1].latency_p99_ns, -ms);
}

// A thousand distinct handles go in, but the figures stop at kMaxSensors, so a writer that sends
// many handles cannot grow the table without bound.
TEST(SensorctlStats, HandlesFromTheWriterAreBounded) {
    StreamStats stats;
    for (int32_t h = 0; h < 1000; ++h) stats.add(h, h, h);
    EXPECT_EQ(stats.figures().size(), StreamStats::kMaxSensors);
}

// Each case must fail to parse, and the message must contain the piece that was wrong: an empty
// list item, a handle beyond int32, a negative or NaN duration, a format the command does not
// take, an option that belongs to another command, a missing or extra HANDLE, or an option with no
// value.
TEST(SensorctlOptions, BadArgumentsAreNamed) {
    const struct {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{}, "a command is required"},
        {{"watch"}, "watch"},
        {{"stream", "--sensors", "1,,4"}, "'1,,4'"},
        {{"stream", "--sensors", "1,99999999999"}, "'1,99999999999'"},
        {{"stream", "--duration", "-1"}, "'-1'"},
        {{"stream", "--duration", "nan"}, "'nan'"},
        {{"stream", "--format", "xml"}, "'xml'"},
        {{"list", "--format", "csv"}, "'csv'"},
        {{"list", "--duration", "3"}, "--duration"},
        {{"flush"}, "HANDLE"},
        {{"flush", "x1"}, "'x1'"},
        {{"flush", "1", "2"}, "2"},
        {{"stats", "--wait"}, "--wait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto parsed = parse_options(c.args);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().message.find(c.named), std::string::npos)
            << parsed.error().message;
    }
}

// The sensor list keeps the order given (8 before 2), options take their value after '=' or as the
// next word, and a program option such as --wait parses before the command as well as after it.
TEST(SensorctlOptions, ValuesInEitherFormAndProgramOptionsOnEitherSide) {
    const auto stream = parse_options({"stream", "--sensors=8,2", "--wait", "1.5"});
    ASSERT_TRUE(stream) << stream.error().message;
    EXPECT_EQ(stream->command, Command::kStream);
    EXPECT_EQ(stream->sensors, (std::vector<int32_t>{8, 2}));
    EXPECT_EQ(stream->format, Format::kDefault);
    EXPECT_FALSE(stream->duration_s);
    EXPECT_EQ(stream->wait_s, 1.5);

    const auto stats = parse_options({"--wait=2", "stats", "--sensors", "all"});
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->wait_s, 2.0);
    EXPECT_TRUE(stats->sensors.empty());  // all: the service's own list

    // A negative number after flush is read as the handle, not as an option.
    const auto flush = parse_options({"flush", "-3"});
    ASSERT_TRUE(flush) << flush.error().message;
    EXPECT_EQ(flush->flush_handle, -3);
}

// The live table of the eight sensors, with values that stress every column, at widths from
// narrow to wide.
class LiveTableTest : public ::testing::Test {
  protected:
    using Payload = Event::EventPayload;

    // Handles 1 to 8 are added in order, so rows 1 to 8 of a render belong to handles 1 to 8; the
    // tests below index lines[6] and lines[8] on that basis.
    void SetUp() override {
        const struct {
            int32_t handle;
            SensorType type;
            const char* name;
        } kinds[] = {
            {1, SensorType::ACCELEROMETER, "A Rather Long Accelerometer Name"},
            {2, SensorType::GYROSCOPE, "Gyroscope"},
            {3, SensorType::MAGNETIC_FIELD, "Magnetometer"},
            {4, SensorType::GRAVITY, "Gravity Sensor"},
            {5, SensorType::LINEAR_ACCELERATION, "Linear Acceleration Sensor"},
            {6, SensorType::ROTATION_VECTOR, "Rotation Vector Sensor"},
            {7, SensorType::GAME_ROTATION_VECTOR, "Game Rotation Vector Sensor"},
            {8, SensorType::LIGHT, "Ambient Light"},
        };
        for (const auto& k : kinds) {
            SensorInfo info;
            info.sensorHandle = k.handle;
            info.type = k.type;
            info.name = k.name;
            sensors_.push_back(info);
        }
    }

    // Builds one event with the given handle, type, timestamp and payload; the other fields keep
    // their defaults.
    static Event event(int32_t handle, SensorType type, int64_t t, Payload payload) {
        Event e;
        e.sensorHandle = handle;
        e.sensorType = type;
        e.timestamp = t;
        e.payload = std::move(payload);
        return e;
    }

    // One event of each sensor at time t, values chosen to be awkward.
    std::vector<Event> cycle(int64_t t) const {
        // The rotation vector carries five values, the fifth (3.14159) being the one the tests
        // look for as "3.142".
        Payload::Data rotation;
        rotation.values = {-0.00001f, 0.5f, -0.5f, 0.70710678f, 3.14159f};
        return {
            event(1, SensorType::ACCELEROMETER, t,
                  Payload::make<Payload::vec3>(Payload::Vec3{-0.0f, -123456.7f, 9.80665f, {}})),
            event(2, SensorType::GYROSCOPE, t,
                  Payload::make<Payload::vec3>(Payload::Vec3{-0.00004f, 1e30f, -1e-30f, {}})),
            event(3, SensorType::MAGNETIC_FIELD, t,
                  Payload::make<Payload::vec3>(Payload::Vec3{
                      std::numeric_limits<float>::quiet_NaN(),
                      -std::numeric_limits<float>::infinity(), -45.25f, {}})),
            event(4, SensorType::GRAVITY, t,
                  Payload::make<Payload::vec3>(Payload::Vec3{0.1f, 0.2f, 9.7f, {}})),
            event(5, SensorType::LINEAR_ACCELERATION, t,
                  Payload::make<Payload::vec3>(Payload::Vec3{-1e-9f, 0.0f, 0.0f, {}})),
            event(6, SensorType::ROTATION_VECTOR, t, Payload::make<Payload::data>(rotation)),
            event(7, SensorType::GAME_ROTATION_VECTOR, t,
                  Payload::make<Payload::vec4>(Payload::Vec4{0.1f, -0.2f, 0.3f, -0.9f})),
            event(8, SensorType::LIGHT, t, Payload::make<Payload::scalar>(99999.5f)),
        };
    }

    // A flush-complete marker is a META_DATA event at time 0 for the given handle; the table must
    // report it apart from the sensor rows.
    static Event flush_marker(int32_t handle) {
        return event(handle, SensorType::META_DATA, 0,
                     Payload::make<Payload::meta>(Payload::MetaData{
                         Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE}));
    }

    std::vector<SensorInfo> sensors_;
};

// Widths 79, 80 and 81 straddle the width at which the header gains its full set of labels.
TEST_F(LiveTableTest, EveryLineFitsItsWidthAndEveryColumnIsLabelled) {
    LiveTable table(sensors_);
    const auto first = cycle(1'000'000'000);
    table.add(first);
    // Two markers for the same handle, so the flush line reflects repeats rather than one marker
    // per handle.
    const std::vector<Event> flushes = {flush_marker(3), flush_marker(3)};
    table.add(flushes);
    for (const size_t width : {40u, 60u, 79u, 80u, 81u, 100u, 132u, 200u}) {
        SCOPED_TRACE(width);
        const auto lines = table.render(width, 24);
        // Ten lines at every width: the table drops columns, never rows, when narrowed.
        ASSERT_EQ(lines.size(), 1u + 8u + 1u);  // header, eight sensors, the flush line
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), width) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos);
            EXPECT_EQ(line.find('\x1b'), std::string::npos);
            // The cycle holds −0.0 and −0.00001, which would print as "-0.000" if a sign survived
            // rounding; these checks keep such values signless.
            EXPECT_EQ(line.find("-0.000"), std::string::npos) << line;
            EXPECT_EQ(line.find("-0 "), std::string::npos) << line;
        }
        if (width >= 80) {
            for (const char* label :
                 {"h", "name", "x/value", "y", "z", "w", "head.acc", "unit", "events", "rate/s"}) {
                EXPECT_NE(lines[0].find(label), std::string::npos) << label;
            }
            // Every sensor row shows the fifth value only for the rotation vector, and all of
            // its own values are inside the line.
            EXPECT_NE(lines[6].find("3.142"), std::string::npos) << lines[6];
            EXPECT_NE(lines[8].find("99999.50"), std::string::npos) << lines[8];
        }
    }
}

// A rate needs two events of a sensor; the second cycle is 20 ms after the first, so each row
// reads 1 / 0.020 s = 50.0 per second and a count of 2.
TEST_F(LiveTableTest, RatesOnlyOnceMeasurableAndFlushMarkersAreNotEvents) {
    LiveTable table(sensors_);
    table.add(cycle(1'000'000'000));
    const std::vector<Event> flushes = {flush_marker(3)};
    // The marker is for handle 3, yet row 3 still counts 1 event, so flush markers are kept out of
    // the event counts.
    table.add(flushes);
    auto lines = table.render(80, 24);
    // One event per sensor: a count of 1 and no rate yet.
    for (size_t row = 1; row <= 8; ++row) {
        EXPECT_THAT(lines[row], ::testing::EndsWith("      1      -")) << lines[row];
    }
    EXPECT_THAT(lines[9], ::testing::StartsWith("flush complete markers: 1 (last for handle 3"));

    table.add(cycle(1'020'000'000));
    lines = table.render(80, 24);
    for (size_t row = 1; row <= 8; ++row) {
        EXPECT_THAT(lines[row], ::testing::EndsWith("      2   50.0")) << lines[row];
    }
}

// Whatever the payload, a CSV row has as many fields as the header.
TEST_F(LiveTableTest, CsvRowsMatchTheHeader) {
    auto events = cycle(5);
    events.push_back(flush_marker(2));
    const std::string header = event_csv_header();
    // Fields are counted as commas plus one, so a field holding a comma would throw the count off.
    const auto fields = std::count(header.begin(), header.end(), ',') + 1;
    EXPECT_EQ(fields, 23);
    for (const Event& e : events) {
        const std::string row = event_csv(e, 7);
        EXPECT_EQ(std::count(row.begin(), row.end(), ',') + 1, fields) << row;
    }
}

// From 40 columns up every sensor keeps a name and x, y, z; wider terminals add whole columns,
// never half of one, and the flush line is one of its complete forms.
TEST_F(LiveTableTest, NarrowTerminalsKeepNamesAndDropWholeColumns) {
    LiveTable table(sensors_);
    table.add(cycle(1'000'000'000));
    table.add(cycle(1'020'000'000));
    const std::vector<Event> flushes = {flush_marker(3)};
    table.add(flushes);
    const struct {
        size_t width;
        std::vector<const char*> labels;   // the header's, in order
        const char* accel_name;            // how row 1 names the accelerometer
        const char* flush;                 // the whole flush line
    } cases[] = {
        {20, {"h", "name", "x/value", "y", "z"}, "accel", "flush markers: 1 (last handle 3)"},
        {40, {"h", "name", "x/value", "y", "z"}, "accel", "flush markers: 1 (last handle 3)"},
        {60,
         {"h", "name", "x/value", "y", "z", "unit", "rate/s"},
         "accel",
         "flush complete markers: 1 (last for handle 3)"},
        {80,
         {"h", "name", "x/value", "y", "z", "w", "head.acc", "unit", "events", "rate/s"},
         "accel",
         "flush complete markers: 1 (last for handle 3; not counted as events)"},
        {137,
         {"h", "name", "x/value", "y", "z", "w", "head.acc", "unit", "events", "rate/s"},
         "A Rather Long Accelerometer ",
         "flush complete markers: 1 (last for handle 3; not counted as events)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto lines = table.render(c.width, 24);
        ASSERT_EQ(lines.size(), 1u + 8u + 1u);
        for (const std::string& line : lines) {
            // Below kMinWidth the table may be wider than asked, but never wider than kMinWidth.
            EXPECT_LE(line.size(), std::max<size_t>(c.width, LiveTable::kMinWidth)) << line;
        }
        std::istringstream head(lines[0]);
        std::vector<std::string> labels;
        // Splitting on whitespace gives the header labels in order; this works only because no
        // label holds a space.
        for (std::string word; head >> word;) labels.push_back(word);
        EXPECT_EQ(labels, std::vector<std::string>(c.labels.begin(), c.labels.end()));
        EXPECT_THAT(lines[1], ::testing::StartsWith(std::string(" 1 ") + c.accel_name));
        // The accelerometer's z and the light's value are in every form.
        EXPECT_THAT(lines[1], ::testing::HasSubstr("9.807"));
        EXPECT_THAT(lines[8], ::testing::HasSubstr("99999.50"));
        // A row shows "50.0" exactly when the header has a rate/s column, so the rate is dropped
        // as a whole column and not left behind in a row.
        for (size_t row = 1; row <= 8; ++row) {
            EXPECT_EQ(lines[row].find("50.0") != std::string::npos,
                      std::find(labels.begin(), labels.end(), "rate/s") != labels.end())
                << lines[row];
        }
        EXPECT_EQ(lines[9], c.flush);
    }
}

// An empty plural means the noun plus "s"; a given plural is used for every count but 1, including
// 0.
TEST(Counted, OneIsSingularEverythingElsePlural) {
    const struct {
        uint64_t n;
        const char* noun;
        const char* plural;
        const char* want;
    } cases[] = {
        {0, "event", "", "0 events"},     {1, "event", "", "1 event"},
        {2, "event", "", "2 events"},     {1, "frame event", "", "1 frame event"},
        {11, "frame event", "", "11 frame events"},
        {1, "match", "matches", "1 match"}, {3, "match", "matches", "3 matches"},
    };
    for (const auto& c : cases) EXPECT_EQ(counted(c.n, c.noun, c.plural), c.want);
    // A conformance figure counts the same way.
    EXPECT_EQ(judge_default_cycle({5}).figure, "1 event");
    EXPECT_EQ(judge_default_cycle({5, 25}).figure, "2 events");
}

// Each dimension is chosen on its own: a COLUMNS or LINES value is used when it is a whole number
// above 0 and not beyond 10000, otherwise the terminal's size if non-zero, otherwise 80 by 24; so
// "60" with a 137 by 50 terminal gives 60 by 50.
TEST(TerminalSize, VariablesFirstThenTheTerminalThenEightyByTwentyFour) {
    const struct {
        const char* columns;
        const char* lines;
        size_t terminal_columns, terminal_lines;
        size_t want_columns, want_lines;
    } cases[] = {
        {nullptr, nullptr, 0, 0, 80, 24},          // no terminal, nothing set
        {nullptr, nullptr, 137, 50, 137, 50},      // the terminal's own size
        {"60", nullptr, 137, 50, 60, 50},          // COLUMNS asks for a width
        {"40", "10", 0, 0, 40, 10},
        {"", "x", 100, 30, 100, 30},               // not numbers: the terminal's
        {"0", "-5", 0, 0, 80, 24},                 // not above 0
        {"80x", " 24", 90, 0, 90, 24},             // not whole numbers
        {"99999", nullptr, 0, 0, 80, 24},          // beyond 10000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.columns ? c.columns : "unset") << " "
                                          << (c.lines ? c.lines : "unset"));
        const TerminalSize size =
            choose_terminal_size(c.columns, c.lines, c.terminal_columns, c.terminal_lines);
        EXPECT_EQ(size.columns, c.want_columns);
        EXPECT_EQ(size.lines, c.want_lines);
    }
}

// The default list fits 80 columns whatever the names; --wide keeps every column.
TEST_F(LiveTableTest, SensorListFitsEightyColumnsUnlessWide) {
    std::vector<SensorInfo> sensors = sensors_;
    sensors[0].typeAsString = "android.sensor.geomagnetic_rotation_vector_uncalibrated";
    sensors[0].maxRange = -123456789.0f;
    sensors[0].resolution = 0.000123456f;
    sensors[1].typeAsString = "android.sensor.gyroscope";
    sensors[1].vendor = "Qelvo";
    const auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    const auto narrow = lines_of(sensor_table(sensors));
    ASSERT_EQ(narrow.size(), 1u + sensors.size());
    for (const std::string& line : narrow) EXPECT_LE(line.size(), 79u) << line;
    EXPECT_THAT(narrow[1], ::testing::StartsWith("1   A Rather Long Accelerometer geomagnetic_"));
    EXPECT_THAT(narrow[1], ::testing::HasSubstr("-1.2e+08"));
    EXPECT_THAT(narrow[1], ::testing::HasSubstr("0.0001235"));
    EXPECT_THAT(narrow[2], ::testing::StartsWith("2   Gyroscope                   gyroscope "));
    // The wide list keeps the full type string and adds a vendor column, at 137 characters for
    // this header.
    const auto wide = lines_of(sensor_table(sensors, true));
    ASSERT_EQ(wide.size(), 1u + sensors.size());
    EXPECT_EQ(wide[0].size(), 137u);
    EXPECT_THAT(wide[0], ::testing::HasSubstr("vendor"));
    EXPECT_THAT(wide[2], ::testing::HasSubstr("Qelvo"));
    EXPECT_THAT(wide[2], ::testing::HasSubstr("android.sensor.gyroscope"));
}

// Five lines asked for give five; one line asked for still gives three, so the output has a floor
// of three lines.
TEST_F(LiveTableTest, ShortTerminalsGetFewerRows) {
    LiveTable table(sensors_);
    table.add(cycle(1));
    EXPECT_EQ(table.render(80, 5).size(), 5u);
    EXPECT_EQ(table.render(80, 1).size(), 3u);
}

}  // namespace
}  // namespace qelvo::testing
