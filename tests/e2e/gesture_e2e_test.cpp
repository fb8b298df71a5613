// Gestures and the timeline through the real service: a gesture loaded over the control
// interface plays to done, describe's timeline agrees with itself at every look, refusals name
// their key and leave the motion, and qelvo-sensorctl's --until-done returns once done.
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "control_service_test.h"
#include "e2e_support.h"
#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace qelvo::testing {
namespace {

using ::aidl::vendor::qelvo::sensors::IQelvoControl;
using nlohmann::json;

class GestureTest : public ControlServiceTest {
  protected:

    // Polls describe until its timeline says done (true) or a generous deadline passes (false).
    // Every look must be consistent: done exactly when the source's t has reached one play.
    bool PlaysToDone() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const json timeline = describe().at("timeline");
            const json& t = timeline.at("t");
            const bool reached = t.is_number() && timeline.at("duration_s").is_number() &&
                                 t.get<double>() >= timeline.at("duration_s").get<double>();
            EXPECT_EQ(timeline.at("done"), reached) << timeline.dump();
            if (timeline.at("done") == true) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    int Sensorctl(const std::vector<std::string>& args, std::string* err) {
        auto ctl = sensorctl(args);
        const int status = ctl->wait_exit(120s).value_or(-1);
        *err = ctl->err();
        return status;
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_.path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    TempDir dir_;
};

TEST_F(GestureTest, LoadedGesturePlaysToDoneAndTheTimelineDescribesEachSource) {
    // The hand-held model has no timeline to finish.
    json timeline = describe().at("timeline");
    EXPECT_TRUE(timeline.at("duration_s").is_null());
    EXPECT_TRUE(timeline.at("done").is_null());

    auto reader = initialize();  // the pump runs from here
    ASSERT_TRUE(reader);
    for (const char* kind : {"tilt", "shake", "flip", "walk"}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(control_->playGesture(kind, 1.0, 1.0).isOk());
        const json described = describe();
        EXPECT_EQ(described.at("source"), std::string("gesture:") + kind);
        EXPECT_TRUE(described.at("scenario").is_null());
        // A walk takes whole steps: 2 at 1.8 Hz.
        EXPECT_NEAR(described.at("timeline").at("duration_s").get<double>(),
                    std::string(kind) == "walk" ? 2 / 1.8 : 1.0, 1e-9);
        EXPECT_TRUE(PlaysToDone());
    }

    // A loop reports one pass and is never done.
    const std::string loop = R"({"loop": true, "timeline": [{"type": "hold", "duration_s": 0.2},
        {"type": "walk", "duration_s": 0.3}]})";
    ASSERT_TRUE(control_->loadScenario(loop, {}, {}).isOk());
    timeline = describe().at("timeline");
    EXPECT_NEAR(timeline.at("duration_s").get<double>(), 0.5, 1e-12);
    EXPECT_EQ(timeline.at("done"), false);
}

TEST_F(GestureTest, RefusalsNameTheirKeyAndLeaveTheMotion) {
    ASSERT_TRUE(control_->setPose(30, -20, 10, 0).isOk());
    const struct {
        const char* kind;
        double duration_s;
        double intensity;
        const char* key;
    } kCases[] = {
        {"spin", 1, 1, "kind: "},         {"shake", 0.1, 1, "duration_s: "},
        {"shake", 61, 1, "duration_s: "}, {"turn", NAN, 1, "duration_s: "},
        {"tilt", 1, 0, "intensity: "},    {"walk", 1, 3, "intensity: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        const auto status = control_->playGesture(c.kind, c.duration_s, c.intensity);
        EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
        EXPECT_EQ(std::string(status.getMessage()).rfind(c.key, 0), 0u) << status.getMessage();
    }
    EXPECT_EQ(describe().at("source"), "pose");
}

TEST_F(GestureTest, SensorctlUntilDoneReturnsOnceDoneAndRefusesEndlessPlays) {
    std::string err;
    // Without a framework the pump never starts: --until-done gives up with the reason.
    ASSERT_EQ(Sensorctl({"--wait", "10", "gesture", "tilt", "--duration", "0.5", "--until-done",
                         "--timeout", "0.2"},
                        &err),
              1);
    EXPECT_NE(err.find("--until-done: not done after 0.2 s: the service's pump has not "
                       "started"),
              std::string::npos)
        << err;

    auto reader = initialize();
    ASSERT_TRUE(reader);
    const std::string finite = Write("finite.json", R"({"timeline": [
        {"type": "hold", "duration_s": 0.3}, {"type": "rotate", "axis": "z", "by_deg": 45,
         "duration_s": 0.4}, {"type": "hold"}]})");
    const std::vector<std::vector<std::string>> kDone = {
        {"gesture", "shake", "--duration", "1", "--until-done"},
        {"gesture", "turn", "--duration", "0.5", "--intensity", "2", "--until-done"},
        {"pose", "10", "20", "30", "--over", "0.5", "--until-done"},
        {"scenario", finite, "--until-done"},
    };
    for (const auto& args : kDone) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ASSERT_EQ(Sensorctl(args, &err), 0) << err;
        const json timeline = describe().at("timeline");
        EXPECT_EQ(timeline.at("done"), true) << timeline.dump();
    }

    const std::string loop = Write("loop.json", R"({"loop": true, "timeline": [
        {"type": "walk", "duration_s": 1}]})");
    const std::string open = Write("open.json", R"({"timeline": [{"type": "walk"}]})");
    const struct {
        std::string path;
        const char* why;
    } kEndless[] = {{loop, " loops, so its play never finishes"},
                    {open, " ends in open-ended motion, so its play never finishes"}};
    for (const auto& c : kEndless) {
        ASSERT_EQ(Sensorctl({"scenario", c.path, "--until-done"}, &err), 2) << err;
        EXPECT_EQ(err, "qelvo-sensorctl: scenario: --until-done: " + c.path + c.why + "\n");
    }
    EXPECT_EQ(describe().at("source"), "scenario:inline");  // the refused ones were not sent
}

}  // namespace
}  // namespace qelvo::testing
