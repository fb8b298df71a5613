// The tools' event format for every payload a profile's sensors carry: units, the JSON line
// (read back to the same bits), CSV, table cells and the live table's rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>

#include "tools/sensorctl/control_commands.h"
#include "tools/sensorctl/live_table.h"

namespace qelvo::testing {

using namespace ::qelvo::client;
using namespace ::qelvo::sensorctl;

namespace {

using Payload = Event::EventPayload;

// Sets handle, type, timestamp and payload and leaves every other field at its default.
Event MakeEvent(int32_t handle, SensorType type, int64_t t, Payload payload) {
    Event e;
    e.sensorHandle = handle;
    e.sensorType = type;
    e.timestamp = t;
    e.payload = std::move(payload);
    return e;
}

// Each sensor type in the profile maps to the unit string unit_of prints. Types without a physical
// unit (step detector, significant motion, the rotation vectors and heart rate) map to an empty
// string.
TEST(EventFormat, UnitsOfEveryProfileType) {
    const struct {
        SensorType type;
        const char* unit;
    } cases[] = {
        {SensorType::ACCELEROMETER, "m/s^2"},
        {SensorType::ACCELEROMETER_UNCALIBRATED, "m/s^2"},
        {SensorType::GRAVITY, "m/s^2"},
        {SensorType::LINEAR_ACCELERATION, "m/s^2"},
        {SensorType::GYROSCOPE, "rad/s"},
        {SensorType::GYROSCOPE_UNCALIBRATED, "rad/s"},
        {SensorType::MAGNETIC_FIELD, "uT"},
        {SensorType::MAGNETIC_FIELD_UNCALIBRATED, "uT"},
        {SensorType::LIGHT, "lx"},
        {SensorType::PRESSURE, "hPa"},
        {SensorType::PROXIMITY, "cm"},
        {SensorType::STEP_COUNTER, "steps"},
        {SensorType::HINGE_ANGLE, "deg"},
        {SensorType::STEP_DETECTOR, ""},
        {SensorType::SIGNIFICANT_MOTION, ""},
        {SensorType::ROTATION_VECTOR, ""},
        {SensorType::GAME_ROTATION_VECTOR, ""},
        {SensorType::GEOMAGNETIC_ROTATION_VECTOR, ""},
        {SensorType::HEART_RATE, ""},
    };
    for (const auto& c : cases) {
        // Shows the type as its number, since SensorType is not printed by name.
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_STREQ(unit_of(c.type), c.unit);
    }
}

// Each payload a profile's sensors carry: the JSON line names its member and reads back to the
// same float bits (an uncal payload's biases by name), the CSV row carries the values in order,
// and the table cell separates an uncal reading from its biases.
TEST(EventFormat, EveryProfilePayloadRoundTripsThroughItsLine) {
    // The float just above 1013.25 needs nine significant digits to survive a round trip
    // ("1013.25006" in the CSV), while %g's six digits print it as "1013.25". A rounded JSON value
    // would therefore fail the bit compare below.
    const float awkward = std::nextafter(1013.25f, 2000.0f);
    const struct {
        Event event;
        const char* payload;
        std::vector<float> values;  // as "values" holds them
        std::vector<float> bias;    // as "bias" holds them; empty: no such key
        const char* csv_tail;       // v0.. as the CSV row ends
        const char* cell;
    } cases[] = {
        {MakeEvent(9, SensorType::ACCELEROMETER_UNCALIBRATED, 10,
                   Payload::make<Payload::uncal>(
                       Payload::Uncal{0.1f, -9.80665f, 3e-8f, 0.0981f, -0.05f, 1e-7f})),
         "uncal", {0.1f, -9.80665f, 3e-8f}, {0.0981f, -0.05f, 1e-7f},
         ",0.100000001,-9.80665016,2.99999989e-08,0.0980999991,-0.0500000007,1.00000001e-07,,,,,,,,,,",
         "0.1 -9.80665 3e-08 | bias 0.0981 -0.05 1e-07"},
        {MakeEvent(12, SensorType::PRESSURE, 11, Payload::make<Payload::scalar>(awkward)),
         "scalar", {awkward}, {}, ",1013.25006,,,,,,,,,,,,,,,", "1013.25"},
        {MakeEvent(13, SensorType::PROXIMITY, 12, Payload::make<Payload::scalar>(5.0f)), "scalar",
         {5.0f}, {}, ",5,,,,,,,,,,,,,,,", "5"},
        {MakeEvent(14, SensorType::STEP_DETECTOR, 13, Payload::make<Payload::scalar>(1.0f)),
         "scalar", {1.0f}, {}, ",1,,,,,,,,,,,,,,,", "1"},
        {MakeEvent(16, SensorType::SIGNIFICANT_MOTION, 14, Payload::make<Payload::scalar>(1.0f)),
         "scalar", {1.0f}, {}, ",1,,,,,,,,,,,,,,,", "1"},
        {MakeEvent(17, SensorType::GEOMAGNETIC_ROTATION_VECTOR, 15,
                   Payload::make<Payload::vec4>(Payload::Vec4{0.5f, -0.5f, 0.5f, 0.5f})),
         "vec4", {0.5f, -0.5f, 0.5f, 0.5f}, {}, ",0.5,-0.5,0.5,0.5,,,,,,,,,,,,", "0.5 -0.5 0.5 0.5"},
        {MakeEvent(18, SensorType::HINGE_ANGLE, 16, Payload::make<Payload::scalar>(179.0f)),
         "scalar", {179.0f}, {}, ",179,,,,,,,,,,,,,,,", "179"},
    };
    for (const auto& c : cases) {
        // Labels the case by payload kind and handle, e.g. "scalar12".
        SCOPED_TRACE(c.payload + std::to_string(c.event.sensorHandle));
        const std::string line = event_jsonl(c.event, 99);
        // Parsing without exceptions turns a malformed line into a non-object, so the assertion
        // below prints the line instead of throwing.
        const auto doc = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << line;
        EXPECT_EQ(doc["payload"], c.payload);
        EXPECT_EQ(doc["sensorHandle"], c.event.sensorHandle);
        EXPECT_EQ(doc["sensorType"], static_cast<int32_t>(c.event.sensorType));
        // Reads each JSON number back as a float and compares its bit pattern, so a value that
        // parses to a neighbouring float fails where a tolerance compare would pass.
        const auto floats = [](const nlohmann::json& array) {
            std::vector<uint32_t> bits;
            for (const auto& v : array) bits.push_back(std::bit_cast<uint32_t>(v.get<float>()));
            return bits;
        };
        const auto bits = [](const std::vector<float>& values) {
            std::vector<uint32_t> out;
            for (const float v : values) out.push_back(std::bit_cast<uint32_t>(v));
            return out;
        };
        // "values" holds only the reading. An uncal payload's three biases go under kBiasKey, and
        // that key is absent for every other payload.
        EXPECT_EQ(floats(doc["values"]), bits(c.values)) << line;
        if (c.bias.empty()) {
            EXPECT_FALSE(doc.contains(kBiasKey)) << line;
        } else {
            EXPECT_EQ(floats(doc[kBiasKey]), bits(c.bias)) << line;
        }
        // None of these events is written with a status key.
        EXPECT_FALSE(doc.contains("status")) << line;
        // Only the tail is checked: nine-digit values, then empty fields up to 16 value columns
        // (six values plus ten empties, one plus fifteen, four plus twelve).
        EXPECT_THAT(event_csv(c.event, 99), ::testing::EndsWith(c.csv_tail));
        // The cell formatter is supplied by the caller; with %g the uncal cell reads "reading |
        // bias biases".
        EXPECT_EQ(values_cell(payload_values(c.event),
                              [](float v) {
                                  char buf[32];
                                  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
                                  return std::string(buf);
                              }),
                  c.cell);
    }
}

// A step count is an int64 on the wire: every tool prints it whole, past float's 2^24.
TEST(EventFormat, StepCountsStayExactIntegers) {
    // 2^53 + 1 = 9007199254740993 is beyond even double's exact integers, so any float or double
    // path would print 9007199254740992.
    const int64_t count = (int64_t{1} << 53) + 1;
    const Event e =
        MakeEvent(15, SensorType::STEP_COUNTER, 7, Payload::make<Payload::stepCount>(count));
    const auto doc = nlohmann::json::parse(event_jsonl(e, 8), nullptr, false);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["payload"], "stepCount");
    ASSERT_EQ(doc["values"].size(), 1u);
    // The value must be written as a JSON integer, not as a float or in exponent notation.
    EXPECT_TRUE(doc["values"][0].is_number_integer());
    EXPECT_EQ(doc["values"][0].get<int64_t>(), count);
    EXPECT_THAT(event_csv(e, 8), ::testing::EndsWith(",9007199254740993,,,,,,,,,,,,,,,"));
    // The formatter returns "float", so a cell that went through the float path would show that
    // word instead of the digits.
    EXPECT_EQ(values_cell(payload_values(e), [](float) { return std::string("float"); }),
              "9007199254740993");
}

// Four sensors of the profile with one event each. The step count 16777217 is 2^24 + 1, the first
// integer a float cannot hold.
class ProfileLiveTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const struct {
            int32_t handle;
            SensorType type;
            const char* name;
        } kinds[] = {
            {9, SensorType::ACCELEROMETER_UNCALIBRATED, "BMI270 Accelerometer Uncalibrated"},
            {12, SensorType::PRESSURE, "BMP390 Pressure"},
            {15, SensorType::STEP_COUNTER, "BMI270 Step Counter"},
            {18, SensorType::HINGE_ANGLE, "Hinge Angle Sensor"},
        };
        for (const auto& k : kinds) {
            SensorInfo info;
            info.sensorHandle = k.handle;
            info.type = k.type;
            info.name = k.name;
            sensors_.push_back(info);
        }
        events_ = {
            MakeEvent(9, SensorType::ACCELEROMETER_UNCALIBRATED, 1,
                      Payload::make<Payload::uncal>(
                          Payload::Uncal{0.25f, -9.5f, 0.125f, 0.098f, -0.0625f, 0.03125f})),
            MakeEvent(12, SensorType::PRESSURE, 1, Payload::make<Payload::scalar>(1013.25f)),
            MakeEvent(15, SensorType::STEP_COUNTER, 1,
                      Payload::make<Payload::stepCount>(int64_t{16777217})),
            MakeEvent(18, SensorType::HINGE_ANGLE, 1, Payload::make<Payload::scalar>(90.0f)),
        };
    }
    std::vector<SensorInfo> sensors_;
    std::vector<Event> events_;
};

// Three widths: every line must fit its width and there are always six lines. The uncal row is
// followed by its bias line.
TEST_F(ProfileLiveTableTest, UncalibratedBiasesTakeALineBelowAndCountsStayWhole) {
    LiveTable table(sensors_);
    table.add(events_);
    for (const size_t width : {40u, 80u, 132u}) {
        SCOPED_TRACE(width);
        const auto lines = table.render(width, 24);
        ASSERT_EQ(lines.size(), 1u + 4u + 1u);  // header, four sensors, the bias line
        for (const std::string& line : lines) EXPECT_LE(line.size(), width) << line;
        // Below 80 columns only the line count and widths are checked.
        if (width < 80) continue;
        // Values are right-aligned with three decimals; the -0.0625 bias shows as -0.062.
        EXPECT_THAT(lines[1], ::testing::HasSubstr("   0.250   -9.500    0.125"));
        EXPECT_THAT(lines[1], ::testing::HasSubstr("m/s^2"));
        EXPECT_THAT(lines[2], ::testing::StartsWith("   | bias"));
        EXPECT_THAT(lines[2], ::testing::HasSubstr("   0.098   -0.062    0.031"));
        EXPECT_THAT(lines[3], ::testing::HasSubstr("1013.250"));
        EXPECT_THAT(lines[3], ::testing::HasSubstr("hPa"));
        EXPECT_THAT(lines[4], ::testing::HasSubstr(" 16777217 "));  // not float's 16777216
        EXPECT_THAT(lines[4], ::testing::HasSubstr("steps"));
        EXPECT_THAT(lines[5], ::testing::HasSubstr("deg"));
    }
    // Narrow: the types' short names.
    const auto narrow = table.render(80, 24);
    EXPECT_THAT(narrow[1], ::testing::StartsWith(" 9 accel unc"));
    EXPECT_THAT(narrow[4], ::testing::StartsWith("15 steps"));
}

TEST_F(ProfileLiveTableTest, ShortTerminalsKeepTheBiasLineWithinTheHeight) {
    LiveTable table(sensors_);
    table.add(events_);
    // A height of 2 still gives three lines, the same as a height of 3.
    EXPECT_EQ(table.render(80, 3).size(), 3u);
    EXPECT_EQ(table.render(80, 2).size(), 3u);
}

TEST(DescribeText, NamesTheRunningProfile) {
    // describe_text takes the JSON text and returns an optional-like result whose text puts the
    // profile on a line of its own.
    const auto text = describe_text(R"({"mode": "platform", "profile": "phone"})");
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, ::testing::HasSubstr("\nprofile: phone\n"));
}

}  // namespace
}  // namespace qelvo::testing
