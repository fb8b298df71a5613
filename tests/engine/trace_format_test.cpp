// The export readers (Sensor Logger, phyphox, GNSS Logger): what each reads, onto which channel
// and axes, in which units and on which clock, and every refusal with its line and column.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scenario/trace_format.h"
#include "tests/engine/scenario_fixture.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::scenario;

// Builds the kind for a Sensor Logger export; `ios` marks the iOS export, whose acceleration roles
// the reader scales from g and negates (the gravity case reads z = -1, y = 0.5 as z = 9.80665, y =
// -4.903325) while the gyroscope passes through unchanged.
constexpr TraceFileKind SensorLogger(TraceRole role, bool ios = false) {
    return {TraceFormat::sensor_logger, role, ios};
}
constexpr TraceFileKind Phyphox(TraceRole role) { return {TraceFormat::phyphox, role, false}; }
// The whole role because one GNSS Logger file holds several channels, each record's leading prefix
// choosing its channel.
constexpr TraceFileKind kGnss{TraceFormat::gnss_logger, TraceRole::whole, false};

// One channel's rows as read: times, then values row after row.
struct Rows {
    // Each row is one time and the channel's axes: three for vectors, four for rotation, stored x,
    // y, z, w as the orientation case shows.
    TraceChannel channel;
    // Seconds from the first row: Sensor Logger times 1700000000000000000 and 1700000000500000000
    // become 0 and 0.5.
    std::vector<double> t;
    // Row after row, so for three axes the values of row i start at 3·i.
    std::vector<float> values;
};

struct GoodCase {
    const char* name;
    TraceFileKind kind;
    std::string text;
    std::vector<Rows> rows;  // every channel that is not empty
    // The first row's time in nanoseconds, the point every value in `t` is measured from;
    // phyphox's 1.25 s gives 1250000000.
    int64_t origin_ns;
};

// Counts the channels that hold anything, so a channel filled by mistake fails even when every
// wanted channel matches, then compares times within 1e-9 s and values within 1e-5.
void ExpectRows(const Trace& trace, const std::vector<Rows>& want) {
    size_t filled = 0;
    for (const TraceSeries& s : trace.series) filled += s.empty() ? 0 : 1;
    EXPECT_EQ(filled, want.size());
    for (const Rows& r : want) {
        // The channel's number in any failure message tells which of several wanted channels
        // differed.
        SCOPED_TRACE(static_cast<int>(r.channel));
        const TraceSeries& s = trace.at(r.channel);
        // ASSERT leaves only ExpectRows, not the test, and keeps the index loops from reading past
        // a shorter series.
        ASSERT_EQ(s.t.size(), r.t.size());
        for (size_t i = 0; i < r.t.size(); ++i) EXPECT_NEAR(s.t[i], r.t[i], 1e-9);
        ASSERT_EQ(s.values.size(), r.values.size());
        for (size_t i = 0; i < r.values.size(); ++i) EXPECT_NEAR(s.values[i], r.values[i], 1e-5);
    }
}

// The remark line GNSS Logger writes to name the columns of UncalAccel records; the good case and
// the refusals both reuse it.
const std::string kGnssHead =
    "# UncalAccel,utcTimeMillis,elapsedRealtimeNanos,UncalAccelXMps2,UncalAccelYMps2,"
    "UncalAccelZMps2,BiasXMps2,BiasYMps2,BiasZMps2\n";

TEST(ExportTrace, ReadsOntoTheChannelAxesUnitsAndClock) {
    // Derived values: GNSS bias comes off per axis (1.5 - 0.5 = 1, 10.0 - 0.2 = 9.8);
    // elapsedRealtimeNanos 1000000000 and 1020000000 give origin 1000000000 and t 0.02; the
    // default-column UncalMag lines lose biases only with all three present (20 - 1 = 19), so the
    // lines with none or one keep 20, -5, -40; times 100, 200, 300 ns become 0, 1e-7, 2e-7; yaw 90
    // becomes x, y, z, w = 0, 0, -0.7071, 0.7071.
    const GoodCase cases[] = {
        // Columns by name whatever their order (the app writes z, y, x); time on its own clock.
        {"sensor-logger z,y,x",
         SensorLogger(TraceRole::total_acceleration),
         "time,seconds_elapsed,z,y,x\n"
         "1700000000000000000,0.0,9.5,2,1\n"
         "1700000000500000000,0.5,9.0,4,3\n",
         {{TraceChannel::accelerometer, {0, 0.5}, {1, 2, 9.5, 3, 4, 9.0}}},
         1700000000000000000},
        // The app's Accelerometer is without gravity: linear acceleration.
        {"sensor-logger accelerometer",
         SensorLogger(TraceRole::accelerometer),
         "time,seconds_elapsed,z,y,x\n5,0,0.3,0.2,0.1\n",
         {{TraceChannel::linear_acceleration, {0}, {0.1f, 0.2f, 0.3f}}},
         5},
        {"sensor-logger orientation",
         SensorLogger(TraceRole::orientation),
         "time,seconds_elapsed,qz,qy,qx,qw,roll,pitch,yaw\n10,0,0.3,0.2,0.1,0.927,1,2,3\n",
         {{TraceChannel::rotation, {0}, {0.1f, 0.2f, 0.3f, 0.927f}}},
         10},
        // iOS: acceleration in g, of the device rather than the force on it.
        {"sensor-logger iOS gravity",
         SensorLogger(TraceRole::gravity, true),
         "time,seconds_elapsed,z,y,x\n0,0,-1,0.5,0\n",
         {{TraceChannel::gravity, {0}, {0.0f, -4.903325f, 9.80665f}}},
         0},
        {"sensor-logger iOS gyroscope unchanged",
         SensorLogger(TraceRole::gyroscope, true),
         "time,seconds_elapsed,z,y,x\n0,0,0.3,0.2,0.1\n",
         {{TraceChannel::gyroscope, {0}, {0.1f, 0.2f, 0.3f}}},
         0},
        // Quoted names with units, other columns passed over, seconds to the nanosecond.
        {"phyphox accelerometer",
         Phyphox(TraceRole::accelerometer),
         "\"Time (s)\",\"Acceleration x (m/s^2)\",\"Acceleration y (m/s^2)\","
         "\"Acceleration z (m/s^2)\",\"Absolute acceleration (m/s^2)\"\n"
         "1.25,1,2,3,3.74\n1.5,4,5,6,8.77\n",
         {{TraceChannel::accelerometer, {0, 0.25}, {1, 2, 3, 4, 5, 6}}},
         1250000000},
        {"phyphox magnetometer, Greek mu",
         Phyphox(TraceRole::magnetometer),
         "\"Time (s)\",\"Magnetic field x (\u03bcT)\",\"Magnetic field y (\u03bcT)\","
         "\"Magnetic field z (\u03bcT)\"\n0,20,-5,-40\n",
         {{TraceChannel::magnetometer, {0}, {20, -5, -40}}},
         0},
        {"phyphox linear acceleration",
         Phyphox(TraceRole::linear_acceleration),
         "\"Time (s)\",\"Linear Acceleration x (m/s^2)\",\"Linear Acceleration y (m/s^2)\","
         "\"Linear Acceleration z (m/s^2)\"\n0,1,2,3\n",
         {{TraceChannel::linear_acceleration, {0}, {1, 2, 3}}},
         0},
        // Bias taken off, other records and remarks passed over, columns from the header.
        {"gnss-logger with header",
         kGnss,
         "# Version: v3\n" + kGnssHead +
             "Fix,GPS,1,2,3\n"
             "Raw,1,2,3,4,5,6,7,8,9,10,11,12\n"
             "UncalAccel,0,1000000000,1.5,2.5,10.0,0.5,0.5,0.2\n"
             "UncalAccel,0,1020000000,2.5,2.5,10.0,0.5,0.5,0.2\n",
         {{TraceChannel::accelerometer, {0, 0.02}, {1, 2, 9.8f, 2, 2, 9.8f}}},
         1000000000},
        // A header puts the columns where it says.
        {"gnss-logger reordered header",
         kGnss,
         "# UncalGyro,elapsedRealtimeNanos,UncalGyroZRadPerSec,UncalGyroYRadPerSec,"
         "UncalGyroXRadPerSec\n"
         "UncalGyro,7,0.3,0.2,0.1\n",
         {{TraceChannel::gyroscope, {0}, {0.1f, 0.2f, 0.3f}}},
         7},
        // Without a header: prefix, utc, time, x, y, z, then biases if the line has them.
        {"gnss-logger default columns",
         kGnss,
         "UncalMag,0,100,20,-5,-40,1,1,1\nUncalMag,0,200,20,-5,-40\nUncalMag,0,300,20,-5,-40,1\n",
         {{TraceChannel::magnetometer, {0, 1e-7, 2e-7}, {19, -6, -41, 20, -5, -40, 20, -5, -40}}},
         100},
        // Yaw, roll, pitch in degrees as the platform's orientation angles.
        {"gnss-logger orientation",
         kGnss,
         "# OrientationDeg,utcTimeMillis,elapsedRealtimeNanos,yawDeg,rollDeg,pitchDeg\n"
         "OrientationDeg,0,0,90,0,0\n",
         {{TraceChannel::rotation, {0}, {0, 0, -0.70710678f, 0.70710678f}}},
         0},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No budget argument is passed, so parse_trace's default budget applies; LimitsHold passes
        // its own.
        const TraceResult r = parse_trace(c.text, c.kind);
        // The refusal text is streamed so a good case that fails shows why, and ASSERT stops
        // before *r is read.
        ASSERT_TRUE(r) << r.error().message;
        ExpectRows(*r, c.rows);
        // Compared exactly as integer nanoseconds, not within a tolerance.
        EXPECT_EQ(r->origin_ns, c.origin_ns);
    }
}

TEST(ExportTrace, GnssOrientationMatchesThePoseItNames) {
    // Distinct angles in each place show that the columns map to the named angles and not by
    // position.
    const TraceResult r = parse_trace("OrientationDeg,0,0,30,-20,10\n", kGnss);  // yaw, roll, pitch
    ASSERT_TRUE(r) << r.error().message;
    // The single row's four floats, handed to Quat in their stored order.
    const float* q = r->at(TraceChannel::rotation).values.data();
    const Pose p = pose_of(Quat{q[0], q[1], q[2], q[3]});
    // Pose gives azimuth, pitch and roll back from the quaternion; yaw 30 must return as azimuth
    // 30, pitch 10 and roll -20.
    EXPECT_NEAR(Deg(p.azimuth), 30, 1e-4);
    EXPECT_NEAR(Deg(p.pitch), 10, 1e-4);
    EXPECT_NEAR(Deg(p.roll), -20, 1e-4);
}

TEST(ExportTrace, RefusalsNameTheLineAndColumn) {
    const std::string sl = "time,seconds_elapsed,z,y,x\n";
    const std::string ph =
        "\"Time (s)\",\"Gyroscope x (rad/s)\",\"Gyroscope y (rad/s)\","
        "\"Gyroscope z (rad/s)\"\n";
    const struct {
        TraceFileKind kind;
        std::string text;
        const char* error;
    } cases[] = {
        {SensorLogger(TraceRole::gyroscope), "", "line 1: empty trace"},
        {SensorLogger(TraceRole::gyroscope), sl, "line 1: a header without rows"},
        {SensorLogger(TraceRole::gyroscope), "seconds_elapsed,z,y,x\n0,1,2,3\n",
         "line 1, time: missing"},
        {SensorLogger(TraceRole::gyroscope), "time,z,x\n0,1,2\n", "line 1, y: missing"},
        {SensorLogger(TraceRole::orientation), "time,qx,qy,qz\n0,1,2,3\n", "line 1, qw: missing"},
        {SensorLogger(TraceRole::gyroscope), "time,x,y,z,x\n0,1,2,3,4\n", "line 1, x: named twice"},
        {SensorLogger(TraceRole::gyroscope), sl + "0,0,1,2\n", "line 2: wrong number of columns"},
        {SensorLogger(TraceRole::gyroscope), sl + "1.5,0,1,2,3\n",
         "line 2, time: not a count of nanoseconds"},
        {SensorLogger(TraceRole::gyroscope), sl + "-1,0,1,2,3\n",
         "line 2, time: not a count of nanoseconds"},
        {SensorLogger(TraceRole::gyroscope), sl + "0,0,1,oops,3\n",
         "line 2, y: not a finite number"},
        {SensorLogger(TraceRole::gyroscope), sl + "0,0,nan,2,3\n",
         "line 2, z: not a finite number"},
        {SensorLogger(TraceRole::gyroscope), sl + "0,0,1,2,2e6\n",
         "line 2, x: must lie in [-1000000, 1000000]"},
        {SensorLogger(TraceRole::gravity, true), sl + "0,0,1,2,2e5\n",
         "line 2, x: must lie in [-1000000, 1000000]"},
        {SensorLogger(TraceRole::orientation), "time,qx,qy,qz,qw\n0,0,0,0,0\n",
         "line 2, qw: not a rotation"},
        {SensorLogger(TraceRole::gyroscope), sl + "10,0,1,2,3\n\n20,0,1,2,3\n15,0,1,2,3\n",
         "line 5, time: goes back in time"},
        {SensorLogger(TraceRole::gyroscope), sl + "10,0,1,2,3\n5,0,1,2,3\n",
         "line 3, time: before the first row"},
        {Phyphox(TraceRole::gyroscope),
         "\"Time (s)\";\"Gyroscope x (rad/s)\";\"Gyroscope y (rad/s)\";\"Gyroscope z (rad/s)\"\n",
         "line 1: separated by tabs or semicolons (a decimal-comma export); only comma-separated "
         "files with decimal points are read"},
        {Phyphox(TraceRole::gyroscope), "\"Time (s)\"\t\"Gyroscope x (rad/s)\"\n",
         "line 1: separated by tabs or semicolons (a decimal-comma export); only comma-separated "
         "files with decimal points are read"},
        {Phyphox(TraceRole::gyroscope),
         "\"Gyroscope x (rad/s)\",\"Time (s)\",\"Gyroscope y (rad/s)\",\"Gyroscope z (rad/s)\"\n",
         "line 1, Time (s): missing (it must be the first column)"},
        {Phyphox(TraceRole::gyroscope),
         "\"Time (s)\",\"Gyroscope x (deg/s)\",\"Gyroscope y (rad/s)\",\"Gyroscope z (rad/s)\"\n",
         "line 1, Gyroscope x (rad/s): missing"},
        {Phyphox(TraceRole::gyroscope), ph + "0,1,2,3\n0.5,1,2,x\n",
         "line 3, Gyroscope z (rad/s): not a finite number"},
        {Phyphox(TraceRole::gyroscope), ph + "-1,1,2,3\n",
         "line 2, Time (s): not a number of seconds in [0, 1e9]"},
        {Phyphox(TraceRole::gyroscope), ph + "2,1,2,3\n1,1,2,3\n",
         "line 3, Time (s): before the first row"},
        {kGnss, "# only remarks\nFix,GPS,1\n",
         "line 1: no UncalAccel, UncalGyro, UncalMag or OrientationDeg line"},
        {kGnss, "# UncalAccel,utcTimeMillis,UncalAccelXMps2,UncalAccelYMps2,UncalAccelZMps2\n",
         "line 1, elapsedRealtimeNanos: missing from the header"},
        {kGnss, "# UncalGyro,elapsedRealtimeNanos,UncalGyroXRadPerSec,UncalGyroYRadPerSec\n",
         "line 1, UncalGyroZRadPerSec: missing from the header"},
        {kGnss, kGnssHead + "UncalAccel,0,5,1,2,3\n",
         "line 2, UncalAccel: wrong number of columns for its header"},
        {kGnss, "UncalAccel,0,5,1,2\n", "line 1, UncalAccelZMps2: missing"},
        {kGnss, "UncalAccel,0,-5,1,2,3\n",
         "line 1, elapsedRealtimeNanos: not a count of nanoseconds"},
        {kGnss, "UncalAccel,0,5,1,x,3\n",
         "line 1, UncalAccelYMps2: not a number in [-1000000, 1000000]"},
        {kGnss, kGnssHead + "UncalAccel,0,5,1,2,3,0,0,nan\n",
         "line 2, BiasZMps2: not a number in [-1000000, 1000000]"},
        {kGnss, "UncalAccel,0,5,900000,2,3,-900000,0,0\n",
         "line 1, BiasXMps2: leaves a value beyond 1000000"},
        {kGnss, "UncalGyro,0,5,1,2,3\nUncalGyro,0,4,1,2,3\n",
         "line 2, elapsedRealtimeNanos: before the first row"},
        {kGnss, "UncalGyro,0,5,1,2,3\nUncalMag,0,9,1,2,3\nUncalMag,0,7,1,2,3\n",
         "line 3, elapsedRealtimeNanos: goes back in time"},
        {kGnss, "UncalGyro" + std::string(70, ',') + "\n", "line 1: more than 64 columns"},
    };
    // Worked limits: the iOS gravity 2e5 g is scaled before its range check, so 2e5 × 9.80665
    // passes 1e6; the GNSS bias 900000 - (-900000) = 1.8e6 is checked after subtraction;
    // "UncalGyro" and 70 commas make 71 fields, past 64.
    for (const auto& c : cases) {
        // The input text itself labels a failure, since the cases carry no names.
        SCOPED_TRACE(c.text);
        const TraceResult r = parse_trace(c.text, c.kind);
        // ASSERT_FALSE stops before error() is read on a success.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
}

// Rows past the budget are refused, not grown into; a line past 64 KiB too.
TEST(ExportTrace, LimitsHold) {
    // A header and 100 rows at times 0 to 99 ns, so every row keeps time order and only the budget
    // can refuse.
    std::string text = "time,seconds_elapsed,z,y,x\n";
    for (int i = 0; i < 100; ++i) text += std::to_string(i) + ",0,1,2,3\n";
    // What one three-axis row costs the budget: one double time and three float values, matching
    // the types Rows compares against.
    const size_t row = sizeof(double) + 3 * sizeof(float);
    // A budget of exactly 100 rows is enough, so the limit admits a trace that fills it.
    EXPECT_TRUE(parse_trace(text, SensorLogger(TraceRole::gyroscope), 100 * row));
    const TraceResult over = parse_trace(text, SensorLogger(TraceRole::gyroscope), 99 * row);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "line 101: the traces hold more than 64 MiB of samples");
    const TraceResult gnss_over =
        parse_trace("UncalMag,0,5,1,2,3\nUncalMag,0,6,1,2,3\n", kGnss, row);
    ASSERT_FALSE(gnss_over);
    EXPECT_EQ(gnss_over.error().message, "line 2: the traces hold more than 64 MiB of samples");
    // A 70000-byte remark exceeds the 65536-byte line limit, so the length check holds even for
    // lines the reader otherwise passes over.
    const TraceResult long_line = parse_trace("# " + std::string(70000, 'x') + "\n", kGnss);
    ASSERT_FALSE(long_line);
    EXPECT_EQ(long_line.error().message, "line 1: longer than 65536 bytes");
}

}  // namespace
}  // namespace qelvo::testing
