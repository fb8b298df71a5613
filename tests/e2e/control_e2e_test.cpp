// The control interface of the real service, called through a raw proxy: what it describes,
// what it refuses (with the motion and the service's descriptors unchanged), and poses read
// back from the event queue.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "control_service_test.h"
#include "e2e_support.h"
#include "orientation_deg.h"
#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::common::NativeHandle;
using ::aidl::vendor::qelvo::sensors::IQelvoControl;
using Payload = Event::EventPayload;
using nlohmann::json;

// Handle of the rotation-vector sensor that the pose test activates; the first four values of its
// events are what pose_deg turns back into degrees.
constexpr int32_t kRotationVector = 6;

class ControlTest : public ControlServiceTest {
  protected:

    // Counts the entries under the service process's /proc/<pid>/fd, which is the number of
    // descriptors it holds open; the refusal test compares this count before and after, so a kept
    // trace descriptor would show up as a difference.
    size_t service_fds() const {
        const auto dir = "/proc/" + std::to_string(service_->pid()) + "/fd";
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                 std::filesystem::directory_iterator()));
    }

};

// Before initialize the pump has not run, so describe must show the hand-held model with its full
// parameter set, and pump_start_ns and t both at 0.
TEST_F(ControlTest, DescribesTheDefaultDeviceAndItsPumpOnceStarted) {
    const json before = describe();
    ASSERT_TRUE(before.is_object());
    EXPECT_TRUE(before["seed"].is_number_unsigned());
    EXPECT_EQ(before["source"], "handheld");
    EXPECT_EQ(before["mode"], "default");
    EXPECT_EQ(before["pump_start_ns"], 0);
    EXPECT_EQ(before["t"], 0);
    EXPECT_TRUE(before["scenario"].is_null());
    for (const char* name : {"yaw_base_deg", "pitch_base_deg", "roll_base_deg", "yaw_drift_dps",
                             "pitch_drift_dps", "roll_drift_dps", "wobble_amp_deg", "accel_amp"}) {
        EXPECT_TRUE(before["params"][name].is_number()) << name;
    }
    // phase must have 12 entries and mag_base 3; these two are arrays, unlike the scalar
    // parameters checked just above.
    EXPECT_EQ(before["params"]["phase"].size(), 12u);
    EXPECT_EQ(before["params"]["mag_base"].size(), 3u);

    auto reader = initialize();
    ASSERT_TRUE(reader.has_value());
    // The pump thread notes its start as it begins.
    json after = describe();
    // The pump thread records its start time on its own after initialize returns, so describe is
    // polled every 5 ms for up to 5 s until pump_start_ns leaves 0.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (after["pump_start_ns"] == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);  // polls a deadline
        after = describe();
    }
    EXPECT_GT(after["pump_start_ns"].get<int64_t>(), 0);
    // Starting the pump must not change the seed the service already described.
    EXPECT_EQ(after["seed"], before["seed"]);
}

TEST_F(ControlTest, RefusedScenariosLeaveTheMotionAndNoDescriptor) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The pose is set first so the source reads "pose"; each refusal below must leave it at
    // "pose", which shows that a refused load does not replace the motion.
    ASSERT_TRUE(control_->setPose(30, 10, -20, 0).isOk());
    // The baseline is taken after setPose, so only descriptors from the loadScenario calls can
    // change it.
    const size_t fds_before = service_fds();

    // Shared by the last two cases: a replay segment that names walk.csv, which must be matched by
    // name to a passed descriptor.
    const std::string replay = R"({"timeline": [{"type": "replay", "file": "walk.csv"}]})";
    struct Refusal {
        const char* name;
        std::string text;
        std::vector<std::string> names;
        // When true, the read end of a new pipe is passed as the one trace descriptor, standing
        // for a file that is not regular.
        bool pipe;
        const char* message;  // what the refusal says, in part
    };
    // The cases are: a truncated document and a NaN, both refused as parse errors with a position;
    // an unknown top-level key, reported with its name; a replay file absent from names; and a
    // name whose descriptor is a pipe.
    const std::vector<Refusal> refusals = {
        {"malformed JSON", R"({"timeline": [)", {}, false, "line 1, column"},
        {"unknown key", R"({"timeline": [{"type": "hold"}], "colour": 1})", {}, false,
         "line 1, colour: unknown key"},
        {"NaN", R"({"timeline": [{"type": "hold", "duration_s": NaN}]})", {}, false,
         "line 1, column"},
        {"replay path not offered", replay, {}, false, "trace \"walk.csv\" was not passed"},
        {"descriptor is a pipe", replay, {"walk.csv"}, true,
         "trace \"walk.csv\": not a regular file"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        NativeHandle traces;
        if (r.pipe) {
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            // Only the read end is handed over; the write end is closed at once, so the test
            // itself keeps no open end of the pipe.
            traces.fds.emplace_back(ends[0]);
            ::close(ends[1]);
        }
        const auto status = control_->loadScenario(r.text, r.names, traces);
        // Every refusal must be EX_ILLEGAL_ARGUMENT and carry the case's message as a substring,
        // not necessarily the whole message.
        EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
        EXPECT_NE(std::string(status.getMessage()).find(r.message), std::string::npos)
            << status.getMessage();
        EXPECT_EQ(describe()["source"], "pose");
    }
    // The service closes a transaction's descriptors when it returns; give it a deadline.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The service may still be closing the refused calls' descriptors, so the count is polled for
    // up to 5 s before it is compared.
    while (service_fds() != fds_before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);  // polls a deadline
    }
    EXPECT_EQ(service_fds(), fds_before);
}

TEST_F(ControlTest, ScenarioWithASeedIsDescribedWithIt) {
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so the describe check below
    // would fail if the service narrowed the seed to a signed 32-bit value.
    const std::string text = R"({"seed": 4000000000, "timeline": [{"type": "hold"}]})";
    ASSERT_TRUE(control_->loadScenario(text, {}, NativeHandle()).isOk());
    const json d = describe();
    EXPECT_EQ(d["seed"], 4000000000u);
    // A document with no name is described as scenario:inline; one with "name" is described as
    // scenario:<name>, as the second load shows.
    EXPECT_EQ(d["source"], "scenario:inline");
    // nlohmann::json compares objects by content, so the described scenario must equal the loaded
    // document regardless of whitespace.
    EXPECT_EQ(d["scenario"], json::parse(text));
    // useHandheld returns the source to the hand-held model and clears the described scenario to
    // null.
    ASSERT_TRUE(control_->useHandheld().isOk());
    EXPECT_EQ(describe()["source"], "handheld");
    EXPECT_TRUE(describe()["scenario"].is_null());
    // A document that names itself is described by its name.
    const std::string named = R"({"name": "flat", "timeline": [{"type": "hold"}]})";
    ASSERT_TRUE(control_->loadScenario(named, {}, NativeHandle()).isOk());
    EXPECT_EQ(describe()["source"], "scenario:flat");
}

// An app's export is several files: each is passed by its name beside the document, and one the
// document names but the caller leaves out is refused by name.
TEST_F(ControlTest, ExportReplayReadsEachOfItsFilesFromThePassedDescriptors) {
    // QELVO_SOURCE_DIR is supplied at build time; replay.json and its CSV traces are read from the
    // source tree.
    const std::string folder = std::string(QELVO_SOURCE_DIR) + "/etc/traces/sensor-logger/";
    std::ifstream in(folder + "replay.json");
    std::stringstream text;
    text << in.rdbuf();
    // Orientation.csv is last, so pass(all.size() - 1) leaves out exactly that file.
    const std::vector<std::string> all = {"TotalAcceleration.csv", "Accelerometer.csv",
                                          "Gravity.csv",           "Gyroscope.csv",
                                          "Magnetometer.csv",      "Orientation.csv"};
    // pass(count) opens the first count files and names exactly those, so names[i] and fds[i]
    // refer to the same file by position; an open failure is recorded but still appended.
    const auto pass = [&](size_t count) {
        NativeHandle traces;
        for (size_t i = 0; i < count; ++i) {
            const int fd = ::open((folder + all[i]).c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0) << all[i];
            traces.fds.emplace_back(fd);
        }
        return control_->loadScenario(text.str(),
                                      std::vector<std::string>(all.begin(), all.begin() + count),
                                      traces);
    };
    // Leaving out one file is refused by that file's name, and the hand-held source stays in
    // place.
    const auto refused = pass(all.size() - 1);
    EXPECT_EQ(refused.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    EXPECT_NE(std::string(refused.getMessage()).find("trace \"Orientation.csv\" was not passed"),
              std::string::npos)
        << refused.getMessage();
    EXPECT_EQ(describe()["source"], "handheld");
    const auto loaded = pass(all.size());
    ASSERT_TRUE(loaded.isOk()) << loaded.getMessage();
    // With all six files the load succeeds, and describe reports the scenario under a name that is
    // not a file name.
    EXPECT_EQ(describe()["source"], "scenario:replay-sensor-logger");
}

// The pose a rotation vector's values stand for, in degrees.
std::array<double, 3> pose_deg(const std::array<float, 16>& v) {
    // Hands the first four values of a rotation-vector event, as a quaternion, to orientation_deg.
    return orientation_deg(v[0], v[1], v[2], v[3]);
}

TEST_F(ControlTest, CommandedPoseReadsBackFromTheQueue) {
    auto reader = initialize();
    ASSERT_TRUE(reader.has_value());
    // The rotation vector must be active, or the queue carries none of its events to read back.
    ASSERT_TRUE(hal_->activate(kRotationVector, true).isOk());
    for (const std::array<double, 3> pose :
         {std::array<double, 3>{0, 0, 0}, {90, -30, 45}, {-120, 60, -170}, {10, 80, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(pose));
        ASSERT_TRUE(control_->setPose(pose[0], pose[1], pose[2], 0).isOk());
        // Events written after the pump took the pose: wait for one that reads it back.
        std::array<double, 3> got{};
        bool matched = false;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Events already queued may still carry the previous pose, so batches are read for up to 5
        // s; matched is reassigned for each event, so the last event of a batch must read back
        // within 0.01° on all three axes.
        while (!matched && std::chrono::steady_clock::now() < deadline) {
            for (const Event& e : read_at_least(*reader, 1, 200ms)) {
                got = pose_deg(e.payload.get<Payload::data>().values);
                matched = std::abs(got[0] - pose[0]) < 0.01 && std::abs(got[1] - pose[1]) < 0.01 &&
                          std::abs(got[2] - pose[2]) < 0.01;
            }
        }
        EXPECT_TRUE(matched) << "last read " << got[0] << " " << got[1] << " " << got[2];
    }
    // Pitch 91, a NaN and 3601 as the fourth argument are each refused with EX_ILLEGAL_ARGUMENT,
    // while the poses above with 0 there were accepted.
    EXPECT_EQ(control_->setPose(0, 91, 0, 0).getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(control_->setPose(NAN, 0, 0, 0).getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(control_->setPose(0, 0, 0, 3601).getExceptionCode(), EX_ILLEGAL_ARGUMENT);
}

// A service started with persist.qelvo.sensor.scenario naming `file`; its log and control.
struct StartedWithScenario {
    // Holds both the scenario file and the properties file; it is declared first, so it is
    // destroyed after the service handle.
    TempDir dir;
    std::unique_ptr<ChildProcess> service;
    std::shared_ptr<IQelvoControl> control;

    explicit StartedWithScenario(const std::string& content) {
        const std::string file = dir.path() + "/tilted.json";
        // With empty content no file is written, and the property then names a path that does not
        // exist.
        if (!content.empty()) std::ofstream(file) << content;
        std::ofstream(dir.path() + "/properties")
            << "persist.qelvo.sensor.scenario=" << file << "\n";
        bool registered = false;
        // When the service does not register, control stays null; the tests assert on that and
        // print the service's stderr.
        service = start_sensors_service(e2e_binder_dir(), &registered, dir.path() + "/properties");
        if (!registered) return;
        control = IQelvoControl::fromBinder(::ndk::SpAIBinder(
            AServiceManager_checkService("vendor.qelvo.sensors.IQelvoControl/default")));
    }
    // The proxy is dropped before expect_clean_exit checks how the child ended.
    ~StartedWithScenario() {
        control.reset();
        if (service) expect_clean_exit(*service);
    }
    // Copying is deleted because the object owns a running child process and a temporary
    // directory.
    StartedWithScenario(const StartedWithScenario&) = delete;
    StartedWithScenario& operator=(const StartedWithScenario&) = delete;

    json describe() const {
        std::string text;
        EXPECT_TRUE(control->describe(&text).isOk());
        // Parses with exceptions disabled, so a failed call or bad text yields a discarded value
        // rather than throwing.
        return json::parse(text, nullptr, false);
    }
};

TEST(ScenarioProperty, StartsWithTheFileAndItsModeOrFallsBackWithOneLine) {
    {
        StartedWithScenario started(
            R"({"seed": 9, "mode": "platform", "timeline": [{"type": "hold"}]})");
        ASSERT_NE(started.control, nullptr) << started.service->err();
        const json d = started.describe();
        // The source is taken from the file name without its extension: tilted.json is described
        // as scenario:tilted.
        EXPECT_EQ(d["source"], "scenario:tilted");
        EXPECT_EQ(d["seed"], 9);
        EXPECT_EQ(d["mode"], "platform");
        EXPECT_EQ(d["scenario"], json::parse(R"({"seed": 9, "mode": "platform",
            "timeline": [{"type": "hold"}]})"));
        // The mode was chosen at start: a document asking for the other one is refused.
        const auto status = started.control->loadScenario(
            R"({"mode": "default", "timeline": [{"type": "hold"}]})", {}, NativeHandle());
        // The mode was fixed when the service started from the property, so a document asking for
        // "default" is refused and the message mentions "mode".
        EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
        EXPECT_NE(std::string(status.getMessage()).find("mode"), std::string::npos);
    }
    {
        // An unknown key inside a segment makes the file unusable, so the service falls back to
        // the hand-held model in default mode.
        StartedWithScenario started(R"({"timeline": [{"type": "hold", "spin": 1}]})");
        ASSERT_NE(started.control, nullptr) << started.service->err();
        const json d = started.describe();
        EXPECT_EQ(d["source"], "handheld");
        EXPECT_EQ(d["mode"], "default");
        std::vector<std::string> scenario_lines;
        std::istringstream err(started.service->err());
        // Lines starting "qelvo-sensors: " are set aside; all the other stderr must be exactly one
        // line giving the file, its line, the key path and the fallback.
        for (std::string line; std::getline(err, line);) {
            if (line.rfind("qelvo-sensors: ", 0) != 0) scenario_lines.push_back(line);
        }
        EXPECT_EQ(scenario_lines,
                  std::vector<std::string>{"qelvo-sensors-service: " + started.dir.path() +
                                           "/tilted.json: line 1, timeline[0].spin: unknown key; "
                                           "playing the hand-held model"})
            << started.service->err();
    }
}

}  // namespace
}  // namespace qelvo::testing
