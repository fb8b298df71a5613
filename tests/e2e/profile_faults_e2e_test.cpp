// A scenario with faults loaded into the real service serving the phone profile: every event its
// pump writes is qelvo-sim's faulted sample for the same seed, rates and t, bit for bit (values,
// and the stamp a timestamp jump moves), no event comes where the sim has no sample, and the
// dropped sensor's stream goes on after its window.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorType;
using ::aidl::vendor::qelvo::sensors::IQelvoControl;
using Payload = Event::EventPayload;
using nlohmann::json;

// Matches the scenario's jump_ms of 7 for sensor 10: 7 ms is 7,000,000 ns, and subtracting it from
// a stamp at or after kJumpFromS gives back the instant the sim sampled.
constexpr int64_t kJumpNs = 7'000'000;
constexpr double kJumpFromS = 0.5;
constexpr double kDropFromS = 0.3, kDropToS = 0.45;

// Sensors 1 (accelerometer), 2 (gyroscope), 3 (magnetometer), 10 (uncalibrated gyroscope).
constexpr const char* kScenario = R"({
  "name": "faulted", "seed": 4242, "profile": "phone",
  "timeline": [{"type": "walk", "duration_s": 2}, {"type": "hold"}],
  "faults": [
    {"sensor": 1, "kind": "dropout", "from_s": 0.3, "duration_s": 0.15},
    {"sensor": 2, "kind": "stuck", "from_s": 0.2, "duration_s": 0.4},
    {"sensor": 3, "kind": "spike", "from_s": 0, "rate_hz": 20, "magnitude": 40},
    {"sensor": 2, "kind": "saturate", "from_s": 0.7, "level": 0.01, "pinned": true},
    {"sensor": 1, "kind": "bias_step", "from_s": 0.5, "bias": [2, 0, -1]},
    {"sensor": 10, "kind": "timestamp_jump", "from_s": 0.5, "jump_ms": 7}
  ]})";
// Each entry is handed to batch in ns and to the sim as a rate: 10 ms is 100 Hz, and the
// magnetometer's 20 ms is 50 Hz. It must cover the same handles as kFields, since an event of any
// other handle fails the test.
const std::map<int32_t, int64_t> kPeriods = {
    {1, 10'000'000}, {2, 10'000'000}, {3, 20'000'000}, {10, 10'000'000}};

// Without a precision, to_chars writes the shortest text that parses back to the same double. The
// sim is therefore asked for exactly the t and rate computed here: 1e9 / 1e7 prints as "100", not
// "100.000000".
std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Orders values as the sim's columns are ordered: x, y, z, then for uncal payloads the three
// biases. Any other payload records a failure and returns an empty vector, so nothing of it is
// compared.
std::vector<float> values_of(const Event& e) {
    const Payload& p = e.payload;
    if (p.getTag() == Payload::vec3) {
        const auto& v = p.get<Payload::vec3>();
        return {v.x, v.y, v.z};
    }
    if (p.getTag() == Payload::uncal) {
        const auto& v = p.get<Payload::uncal>();
        return {v.x, v.y, v.z, v.xBias, v.yBias, v.zBias};
    }
    ADD_FAILURE() << "payload " << static_cast<int>(p.getTag());
    return {};
}

// The sim's field of each served sensor, its columns NAME_x, ... (10's also NAME_t, its stamp).
const std::map<int32_t, std::string> kFields = {
    {1, "accelerometer"}, {2, "gyroscope"}, {3, "magnetic_field"}, {10, "gyroscope_uncalibrated"}};

// The test records the served events past t = 1 s and asks qelvo-sim for samples at exactly the
// instants those events claim. It then compares each value bit for bit with the sim's row for that
// instant.
TEST(ProfileFaultsE2e, ServedStreamEqualsTheSimulatorsFaultedSamples) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string scenario = dir.file("faulted.json");
    std::ofstream(scenario) << kScenario;
    const std::string properties = dir.file("properties");
    std::ofstream(properties) << "persist.qelvo.sensor.profile=phone\n";
    bool registered = false;
    auto service = start_sensors_service(e2e_binder_dir(), &registered, properties);
    ASSERT_TRUE(registered) << service->err();
    std::vector<EventQueueReader::Event> events;
    // Stays 0 until the pump reports its start. Once set, it is the origin that turns every stamp
    // into scenario time t.
    int64_t start_ns = 0;
    {
        auto hal = ISensors::fromBinder(::ndk::SpAIBinder(AServiceManager_checkService(kInstance)));
        ASSERT_NE(hal, nullptr);
        auto control = IQelvoControl::fromBinder(::ndk::SpAIBinder(
            AServiceManager_checkService("vendor.qelvo.sensors.IQelvoControl/default")));
        ASSERT_NE(control, nullptr);
        // Loaded before the pump starts: it plays from t = 0.
        const auto loaded = control->loadScenario(kScenario, {}, {});
        ASSERT_TRUE(loaded.isOk()) << loaded.getMessage();
        auto reader = EventQueueReader::create(8192);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(hal->initialize(reader->descriptor(), ISensors::WakeLockQueueDescriptor{},
                                    ::ndk::SharedRefBase::make<NullCallback>())
                        .isOk());
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Polls describe every 5 ms for up to 20 s. A start still at zero when the deadline passes
        // fails at the ASSERT_GT below.
        while (start_ns == 0 && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(control->describe(&text).isOk());
            start_ns = json::parse(text).at("pump_start_ns").get<int64_t>();
            if (start_ns == 0) std::this_thread::sleep_for(5ms);  // polls a deadline
        }
        ASSERT_GT(start_ns, 0);
        // The document's "name" is "faulted", so the loaded scenario is described under that name.
        EXPECT_EQ(json::parse(text).at("source"), "scenario:faulted");
        for (const auto& [handle, period] : kPeriods) {
            // A max report latency of 0 asks for each event without batching.
            ASSERT_TRUE(hal->batch(handle, period, 0).isOk());
            ASSERT_TRUE(hal->activate(handle, true).isOk());
        }
        // Until the accelerometer is well past its dropout (by t, whatever the load).
        events = read_until(
            *reader,
            [&](const auto& got) {
                // Stops once the newest event is more than 1 s of scenario time past the start,
                // well after the dropout ends at 0.45 s. The limit goes by stamps rather than wall
                // time, so a slow machine only delays it; 60 s bounds the wait.
                return !got.empty() && got.back().timestamp - start_ns > 1'000'000'000;
            },
            60s);
        // Results are ignored here: the events are already read.
        for (const auto& [handle, period] : kPeriods) (void)hal->activate(handle, false);
    }
    expect_clean_exit(*service);
    // The values' events: the marked sensors' additional-info frames carry no reading.
    std::erase_if(events, [](const Event& e) {
        return e.sensorType == ::aidl::android::hardware::sensors::SensorType::ADDITIONAL_INFO;
    });
    ASSERT_FALSE(events.empty());
    // Dropping the additional-info events may have removed the one that met the stop condition, so
    // the reach is checked again on readings alone.
    ASSERT_GT(events.back().timestamp - start_ns, 1'000'000'000)
        << "the stream did not reach t = 1";

    // Each event's deadline: its stamp, less the jump for sensor 10 from the jump's window on.
    const auto t_of = [&](int64_t ns) { return static_cast<double>(ns - start_ns) / 1e9; };
    std::vector<int64_t> deadlines;
    // A set: events of several sensors at one instant share one sim row. Its ascending order is
    // also the order of --times, which the row loop below relies on.
    std::set<int64_t> instants;
    // For sensor 10, a stamp whose t is at or after 0.5 s is moved back by the jump to the instant
    // it was sampled at. For example, a stamp at t = 0.607 gives the instant 0.600. Every other
    // stamp is its own instant.
    for (const auto& e : events) {
        int64_t d = e.timestamp;
        if (e.sensorHandle == 10 && t_of(d) >= kJumpFromS) d -= kJumpNs;
        deadlines.push_back(d);
        instants.insert(d);
    }
    std::string times, rates;
    for (const int64_t d : instants) times += (times.empty() ? "" : ",") + shortest(t_of(d));
    // Each listed handle outside kPeriods is passed as "off", and each handle in kPeriods gets its
    // Hz. Handle 3, for example, becomes "3=50".
    for (const int32_t h : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 17}) {
        const auto it = kPeriods.find(h);
        rates += (rates.empty() ? "" : ",") + std::to_string(h) + "=" +
                 (it == kPeriods.end() ? std::string("off")
                                       : shortest(1e9 / static_cast<double>(it->second)));
    }
    // The sim gets the same profile file, scenario file and seed 4242 as the document, so its
    // faulted samples follow the same draws.
    ChildProcess sim(
        {QELVO_SIM_BIN, "--profile", std::string(QELVO_PROFILE_DIR) + "/phone.json", "--scenario",
         scenario, "--seed", "4242", "--rate", rates, "--times", times, "--format", "csv"},
        {});
    ASSERT_EQ(sim.wait_exit(120s), 0) << sim.err();
    // CSV, so that a value keeps its sign at zero: a header row of column names, a row per t.
    std::vector<std::string> header;
    std::map<int64_t, std::vector<std::string>> rows;
    // Walks the instants in ascending order: the k-th data row belongs to the k-th instant. A row
    // beyond the last instant fails, and the size check after the loop catches any missing rows.
    auto at = instants.begin();
    for (const std::string& line : ChildProcess::lines(sim.out())) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        // The appended comma keeps a trailing empty cell. "1.0,," becomes "1.0,,," and splits into
        // "1.0", "", "", while getline on the bare line would drop the last empty cell.
        std::istringstream split(line + ",");
        for (std::string c; std::getline(split, c, ',');) cells.push_back(c);
        if (header.empty()) {
            header = std::move(cells);
            continue;
        }
        ASSERT_NE(at, instants.end());
        rows[*at++] = std::move(cells);
    }
    ASSERT_EQ(rows.size(), instants.size());
    // A missing name records a failure and returns header.size(), an index past the last column.
    const auto column = [&](const std::string& name) {
        const auto it = std::find(header.begin(), header.end(), name);
        EXPECT_NE(it, header.end()) << name;
        return static_cast<size_t>(it - header.begin());
    };

    size_t compared = 0, differing = 0;
    std::map<int32_t, size_t> before_drop, after_drop;
    for (size_t k = 0; k < events.size(); ++k) {
        const auto& e = events[k];
        const auto field = kFields.find(e.sensorHandle);
        ASSERT_NE(field, kFields.end()) << "an event of sensor " << e.sensorHandle;
        const std::vector<std::string>& row = rows.at(deadlines[k]);
        const size_t first = column(field->second + "_x");
        const double t = t_of(deadlines[k]);
        if (e.sensorHandle == 1 && t < kDropFromS) ++before_drop[1];
        if (e.sensorHandle == 1 && t >= kDropToS) ++after_drop[1];
        // An empty first column means the sim has no sample at that instant, for example inside
        // the dropout window. An event served there fails.
        if (row.at(first).empty()) {
            ADD_FAILURE() << "sensor " << e.sensorHandle << " has no sample at t = " << t;
            continue;
        }
        // The sim's _t column gives sensor 10's faulted stamp in seconds. That value, rounded to
        // ns and added to start_ns, must equal the served stamp exactly.
        if (e.sensorHandle == 10) {
            const double stamp_s =
                std::strtod(row.at(column(field->second + "_t")).c_str(), nullptr);
            EXPECT_EQ(e.timestamp, start_ns + std::llround(stamp_s * 1e9)) << "t = " << t;
        }
        const std::vector<float> got = values_of(e);
        for (size_t i = 0; i < got.size(); ++i) {
            // memcmp compares bit patterns, so 0.0 and -0.0 count as different values, unlike with
            // ==.
            const float want = std::strtof(row.at(first + i).c_str(), nullptr);
            ++compared;
            if (std::memcmp(&got[i], &want, sizeof want) != 0) {
                ++differing;
                // Only the first ten differences are reported one by one; the total is checked
                // after the loop.
                if (differing <= 10) {
                    ADD_FAILURE() << "sensor " << e.sensorHandle << " value " << i
                                  << " at t = " << t << ": " << got[i] << " != " << want;
                }
            }
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << compared << " values";
    // Sensors at 100, 100, 100 and 50 Hz give about 350 events a second, with three or six values
    // each. Over 1 s that is far more than 500 values, so a smaller count means few events were
    // compared.
    EXPECT_GT(compared, 500u);
    // Shows the accelerometer streamed both before its dropout window and after it ends.
    EXPECT_GT(before_drop[1], 0u);
    EXPECT_GT(after_drop[1], 0u) << "the accelerometer comes back after its window";
}

}  // namespace
}  // namespace qelvo::testing
