// The limits of scenarios and traces through the real programs: what cannot be represented or
// carried is refused by name with status 2, accepted extremes stream finite values within each
// sensor's range, describe answers for every accepted document, and the memory traces take is
// bounded and given back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "control_service_test.h"
#include "e2e_support.h"
#include "engine/scenario/text_lines.h"
#include "engine/sensor_table.h"
#include "tests/support/sanitizers.h"
#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace qelvo::testing {
namespace {

// ThreadSanitizer keeps shadow memory beside what the service touches, about three times its
// size here: held memory is judged by that many times the plain bound. What is given back is
// judged the same everywhere.
constexpr size_t kHeldScale = kThreadSanitized ? 4 : 1;

using ::aidl::android::hardware::common::NativeHandle;
using ::aidl::vendor::qelvo::sensors::IQelvoControl;
using Payload = Event::EventPayload;
using json = nlohmann::json;

class ScenarioLimitsTest : public ControlServiceTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_NO_FATAL_FAILURE(ControlServiceTest::SetUp());
    }
    // qelvo-sensorctl run to its end: the exit status (-1 when it did not end in time).
    int Sensorctl(const std::vector<std::string>& args, std::string* out = nullptr,
                  std::string* err = nullptr) {
        auto ctl = sensorctl(args);
        const int status = ctl->wait_exit(120s).value_or(-1);
        if (out != nullptr) *out = ctl->out();
        if (err != nullptr) *err = ctl->err();
        return status;
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_.path() + "/" + name;
        std::ofstream(path, std::ios::trunc) << text;
        return path;
    }
    std::string Source() {
        std::string out, err;
        EXPECT_EQ(Sensorctl({"describe", "--format", "json"}, &out, &err), 0) << err;
        return json::parse(out, nullptr, false).value("source", "");
    }
    // A line of the service's /proc status, in KiB ("VmRSS", "VmHWM").
    size_t ServiceKib(const std::string& key) const {
        std::ifstream in("/proc/" + std::to_string(service_->pid()) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1));
        }
        ADD_FAILURE() << "no " << key << " in the service's status";
        return 0;
    }

    TempDir dir_;
};

TEST_F(ScenarioLimitsTest, UnrepresentableScenariosAndTracesAreRefusedByLineAndKey) {
    Write("huge.csv", "t,gravx,gravy,gravz,linx,liny,linz\n0,0,0,0,0,0,0\n1,3e38,0,0,3e38,0,0\n");
    const struct {
        const char* name;
        std::string doc;
        std::string want;  // after "qelvo-sensorctl: scenario: PATH: "; {dir}: the file's folder
    } kCases[] = {
        {"a looped turn of 36000 degrees in 1e-40 s",
         "{\"loop\": true, \"timeline\": [\n{\"type\": \"rotate\", \"by_deg\": 36000, \"axis\": "
         "\"z\",\n \"duration_s\": 1e-40}]}",
         "line 3, timeline[0].duration_s: too short for the turn (more than 36000 degrees a "
         "second)"},
        {"gravity and linear acceleration at 3e38",
         "{\"timeline\": [\n{\"type\": \"replay\", \"file\": \"huge.csv\"}]}",
         "line 2, timeline[0].file: huge.csv: {dir}/huge.csv: line 3, gravx: must lie in "
         "[-1000000, 1000000]"},
        {"a document past 64 KiB",
         "{\"timeline\": [" + std::string(70000, ' ') + "{\"type\": \"hold\"}]}",
         "larger than 64 KiB"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("refused.json", c.doc);
        // The client names the trace file it read by its path; qelvo-sim does not.
        std::string want = c.want, sim_want = c.want;
        if (const size_t at = want.find("{dir}"); at != std::string::npos) {
            want.replace(at, 5, dir_.path());
            sim_want.erase(at, sim_want.find(": ", at) + 2 - at);
        }
        std::string out, err;
        EXPECT_EQ(Sensorctl({"scenario", path}, &out, &err), 2) << err;
        EXPECT_EQ(err, "qelvo-sensorctl: scenario: " + path + ": " + want + "\n");
        // qelvo-sim refuses the same file with the same line, and prints no value.
        ChildProcess sim(
            {QELVO_SIM_BIN, "--scenario", path, "--times", "0.5", "--format", "jsonl"});
        EXPECT_EQ(sim.wait_exit(60s), 2) << sim.err();
        EXPECT_EQ(sim.out(), "");
        EXPECT_EQ(sim.err(), "qelvo-sim: --scenario: " + path + ": " + sim_want + "\n");
    }
    EXPECT_EQ(Source(), "handheld");
}

// 64 KiB is what one transaction carries with room to spare: a document of exactly that is
// accepted and described; one byte more is refused by name by the client, and by the service
// when sent another way; past what a transaction carries, the client sends nothing.
TEST_F(ScenarioLimitsTest, DocumentsUpTo64KiBAreAcceptedAndDescribed) {
    std::string doc = "{\"timeline\":[";
    for (size_t i = 0; i + 1 < scenario::kMaxSegments; ++i)
        doc += "{\"duration_s\":1,\"type\":\"hold\"},";
    doc += "{\"type\":\"hold\"}]}";
    ASSERT_LT(doc.size(), scenario::kMaxScenarioBytes);
    const std::string compact = doc;
    doc += std::string(scenario::kMaxScenarioBytes - doc.size(), '\n');
    const std::string at_limit = Write("at-limit.json", doc);
    const std::string over = Write("over.json", doc + " ");

    std::string out, err;
    ASSERT_EQ(Sensorctl({"scenario", at_limit}, &out, &err), 0) << err;
    ASSERT_EQ(Sensorctl({"describe", "--format", "json"}, &out, &err), 0) << err;
    const json described = json::parse(out, nullptr, false);
    EXPECT_EQ(described.value("source", ""), "scenario:inline");
    EXPECT_EQ(described["scenario"].dump(), compact);

    EXPECT_EQ(Sensorctl({"scenario", over}, &out, &err), 2);
    EXPECT_EQ(err, "qelvo-sensorctl: scenario: " + over + ": larger than 64 KiB\n");

    // The service's own refusal, for a client that does not check: by name, and describe works.
    for (const size_t size : {scenario::kMaxScenarioBytes + 1, size_t{100} << 10}) {
        SCOPED_TRACE(size);
        const auto status =
            control_->loadScenario(doc + std::string(size - doc.size(), ' '), {}, NativeHandle());
        EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT) << status.getDescription();
        EXPECT_STREQ(status.getMessage(), "scenario is larger than 64 KiB");
        std::string text;
        EXPECT_TRUE(control_->describe(&text).isOk());
    }
    EXPECT_EQ(Source(), "scenario:inline");
}

// One enabled sensor of every kind, a loop that reaches past every range: each event is finite
// and within its sensor's maxRange (light within [0, maxRange]), and the ranges are reached.
TEST_F(ScenarioLimitsTest, AcceptedExtremesStreamFiniteValuesWithinRange) {
    Write("big.csv",
          "t,gravx,gravy,gravz,linx,liny,linz,light\n"
          "0,1000000,-1000000,1000000,1000000,-1000000,1000000,1000000\n"
          "0.2,-1000000,1000000,-1000000,-1000000,1000000,-1000000,-1000000\n");
    const std::string path = Write("extreme.json", R"({"loop": true, "light_lux": 100000,
        "noise": {"magnetometer": {"bias": [10000, -10000, 10000]}},
        "timeline": [
        {"type": "rotate", "by_deg": 36000, "axis": [1, 1, 1], "duration_s": 1},
        {"type": "shake", "amplitude_mps2": 200, "frequency_hz": 100, "angle_deg": 90,
         "duration_s": 0.3},
        {"type": "replay", "file": "big.csv", "interpolation": "linear", "duration_s": 0.3}]})");
    auto reader = initialize(4096);
    ASSERT_TRUE(reader.has_value());
    for (const SensorSpec& s : kSensors) ASSERT_TRUE(hal_->activate(s.handle, true).isOk());
    std::string out, err;
    ASSERT_EQ(Sensorctl({"scenario", path}, &out, &err), 0) << err;

    // Two passes of the 1.6 s loop, at 50 cycles a second and 8 events a cycle.
    std::map<int32_t, float> peak;
    size_t checked = 0;
    const auto events = read_until(
        *reader, [](const std::vector<Event>& e) { return e.size() >= 8 * 160; }, 60s);
    for (const Event& e : events) {
        const SensorSpec* spec = find_sensor(e.sensorHandle);
        ASSERT_NE(spec, nullptr);
        std::vector<float> values;
        switch (e.payload.getTag()) {
            case Payload::vec3: {
                const auto& v = e.payload.get<Payload::vec3>();
                values = {v.x, v.y, v.z};
                break;
            }
            case Payload::vec4: {
                const auto& v = e.payload.get<Payload::vec4>();
                values = {v.x, v.y, v.z, v.w};
                break;
            }
            case Payload::data: {
                const auto& v = e.payload.get<Payload::data>().values;
                values.assign(v.begin(), v.begin() + 4);
                break;
            }
            case Payload::scalar:
                values = {e.payload.get<Payload::scalar>()};
                EXPECT_GE(values[0], 0.0f);
                break;
            default:
                continue;  // flush markers and the like carry no reading
        }
        for (const float v : values) {
            ASSERT_TRUE(std::isfinite(v)) << "sensor " << spec->handle;
            ASSERT_LE(std::fabs(v), spec->max_range) << "sensor " << spec->handle;
            peak[spec->handle] = std::max(peak[spec->handle], std::fabs(v));
        }
        ++checked;
    }
    EXPECT_GE(checked, 8u * 160u);
    // Saturated, not merely small: every vector sensor and the light reached its range.
    for (const int32_t handle : {1, 2, 3, 4, 5, 8}) {
        EXPECT_EQ(peak[handle], find_sensor(handle)->max_range) << "sensor " << handle;
    }
}

// The service of these tests frees at once what it frees: under AddressSanitizer its quarantine
// would otherwise keep freed memory resident (an environment variable that other builds ignore).
class TraceMemoryTest : public ScenarioLimitsTest {
  protected:
    void SetUp() override {
        const char* options = ::getenv("ASAN_OPTIONS");
        saved_ = options != nullptr ? std::optional<std::string>(options) : std::nullopt;
        const std::string mine = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        ::setenv("ASAN_OPTIONS", saved_ ? (*saved_ + ":" + mine).c_str() : mine.c_str(), 1);
        ScenarioLimitsTest::SetUp();
    }
    void TearDown() override {
        ScenarioLimitsTest::TearDown();
        if (saved_)
            ::setenv("ASAN_OPTIONS", saved_->c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    std::optional<std::string> saved_;
};

// Eight traces of 16 MiB each (the cap), within the samples budget together: the service holds
// about their samples and no text, and gives it all back when the hand-held model replaces them.
TEST_F(TraceMemoryTest, TraceMemoryIsBoundedAndGivenBack) {
    auto reader = initialize();  // a running pump: the replaced source is freed as it is taken
    ASSERT_TRUE(reader.has_value());
    // Full rows padded to 320 bytes each: 16 MiB holds 52,428 of them, 7.1 MB of samples, so
    // eight such traces take 57 MiB of the 64 MiB budget.
    const std::string header =
        "t,ax,ay,az,gx,gy,gz,mx,my,mz,gravx,gravy,gravz,linx,liny,linz,qx,qy,qz,qw,light\n";
    std::string row_tail;
    for (int c = 0; c < 15; ++c) row_tail += ",0.5";
    row_tail += ",0,0,0,1,100";
    std::string csv = header;
    for (size_t r = 0; csv.size() + 320 <= scenario::kMaxTraceBytes; ++r) {
        std::string row = std::to_string(r) + ".0" + row_tail;
        row.insert(row.find(','), 319 - row.size(), '0');  // t written with trailing zeros
        csv += row + "\n";
    }
    Write("t.csv", csv);
    std::string doc = "{\"timeline\": [";
    std::string name = "t.csv";
    for (int i = 0; i < 8; ++i, name = "./" + name) {
        doc += "{\"type\": \"replay\", \"file\": \"" + name + "\", \"duration_s\": 1},";
    }
    doc += "{\"type\": \"hold\"}]}";
    const std::string eight = Write("eight.json", doc);
    const std::string small = Write("small.json", R"({"timeline": [{"type": "hold"}]})");

    // Warmed once, so that the baseline counts what any load leaves (threads' arenas, code).
    std::string out, err;
    ASSERT_EQ(Sensorctl({"scenario", small}, &out, &err), 0) << err;
    ASSERT_EQ(Sensorctl({"handheld"}, &out, &err), 0) << err;
    const size_t baseline = ServiceKib("VmRSS");
    constexpr size_t kMiB = 1024;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Sensorctl({"scenario", eight}, &out, &err), 0) << err;
        const size_t loaded = ServiceKib("VmRSS");
        // The samples (57 MiB) and little else: no 128 MiB of text, no second copy of rows.
        EXPECT_LE(loaded, baseline + 80 * kMiB * kHeldScale) << "baseline " << baseline << " KiB";
        EXPECT_LE(ServiceKib("VmHWM"), baseline + 96 * kMiB * kHeldScale) << "baseline " << baseline << " KiB";
        ASSERT_EQ(Sensorctl({"handheld"}, &out, &err), 0) << err;
        EXPECT_LE(ServiceKib("VmRSS"), baseline + 8 * kMiB) << "baseline " << baseline << " KiB";
    }

    // Dense rows, which the client refuses: sent as a client that does not check would. The
    // service stops reading where the budget runs out, and gives back what it had read.
    std::string dense = header;
    for (size_t r = 0;; ++r) {
        const std::string row = std::to_string(r) + ",0,0,0,0,0,0,0,0,0,0,0,9.8,0,0,0,0,0,0,1,1\n";
        if (dense.size() + row.size() > scenario::kMaxTraceBytes) break;
        dense += row;
    }
    Write("t.csv", dense);
    dense = std::string();
    NativeHandle traces;
    std::vector<std::string> names;
    name = "t.csv";
    for (int i = 0; i < 8; ++i, name = "./" + name) {
        traces.fds.emplace_back(::open((dir_.path() + "/t.csv").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(traces.fds.back().get(), 0);
        names.push_back(name);
    }
    const auto status = control_->loadScenario(doc, names, traces);
    EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    EXPECT_NE(std::string(status.getMessage()).find("the traces hold more than 64 MiB of samples"),
              std::string::npos)
        << status.getMessage();
    EXPECT_LE(ServiceKib("VmHWM"), baseline + 96 * kMiB * kHeldScale) << "baseline " << baseline << " KiB";
    EXPECT_LE(ServiceKib("VmRSS"), baseline + 8 * kMiB) << "baseline " << baseline << " KiB";
}

}  // namespace
}  // namespace qelvo::testing
