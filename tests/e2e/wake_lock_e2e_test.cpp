// The wake lock through the real programs, in profile mode: qelvo-sensorctl reads the proximity
// sensor's wake-up events and acknowledges each one, so the service releases by acknowledgement
// and every event it counted reached the reader; with --no-ack the service releases by its
// timeout and counts no acknowledgement.
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace qelvo::testing {
namespace {

// Near and far twice, then far for good: every change lies in the stream's first 1.2 s.
constexpr const char* kProximityScenario =
    R"({"name": "proximity-changes", "timeline": [)"
    R"({"type": "hold", "proximity_cm": 1, "duration_s": 0.3},)"
    R"({"type": "hold", "proximity_cm": 1e4, "duration_s": 0.3},)"
    R"({"type": "hold", "proximity_cm": 1, "duration_s": 0.3},)"
    R"({"type": "hold", "proximity_cm": 1e4, "duration_s": 600}]})";

class WakeLockE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        const std::string properties = dir_.file("properties");
        std::ofstream(properties) << "persist.qelvo.sensor.profile=phone\n";
        bool registered = false;
        service_ = start_sensors_service(e2e_binder_dir(), &registered, properties);
        ASSERT_TRUE(registered) << service_->err();
    }
    void TearDown() override {
        if (service_) expect_clean_exit(*service_);
    }

    // Runs qelvo-sensorctl; its exit status, standard output in `out`.
    int sensorctl(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), kSensorctlBin);
        ChildProcess p(args, {{"QELVO_BINDER_DIR", e2e_binder_dir()}});
        const auto status = p.wait_exit(120s);
        if (out != nullptr) *out = p.out();
        EXPECT_TRUE(status) << "qelvo-sensorctl did not end";
        if (status && *status != 0) ADD_FAILURE() << p.err();
        return status.value_or(-1);
    }
    nlohmann::json lock_state() {
        std::string out;
        if (sensorctl({"describe", "--format", "json"}, &out) != 0) return nullptr;
        return nlohmann::json::parse(out).at("wake_lock");
    }
    // The lock's state once it is released (waited for generously).
    nlohmann::json released_state() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        nlohmann::json s = lock_state();
        while (s.is_object() && s["held"] == true && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            s = lock_state();
        }
        return s;
    }
    // Streams the proximity sensor while the changes play; the events it printed.
    size_t stream_proximity(bool ack) {
        const std::string scenario = dir_.file("proximity.json");
        std::ofstream(scenario) << kProximityScenario;
        EXPECT_EQ(sensorctl({"--wait", "10", "scenario", scenario}), 0);
        std::vector<std::string> args = {"stream", "--sensors", "13", "--duration", "2.5"};
        if (!ack) args.push_back("--no-ack");
        std::string out;
        EXPECT_EQ(sensorctl(args, &out), 0);
        size_t events = 0;
        for (const auto& line : ChildProcess::lines(out)) {
            const auto e = nlohmann::json::parse(line, nullptr, false);
            if (e.is_object() && e.value("sensorHandle", 0) == 13 && e.value("sensorType", 0) == 8) {
                ++events;
            }
        }
        return events;
    }

    TempDir dir_;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(WakeLockE2e, AcknowledgedStreamReleasesByAcknowledgement) {
    const size_t read = stream_proximity(true);
    EXPECT_GE(read, 2u) << "the activation's report and at least one change";
    const nlohmann::json s = released_state();
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["queue"], "attached");
    EXPECT_EQ(s["held"], false);
    EXPECT_EQ(s["outstanding"], 0);
    // Every wake-up event counted was read: none lost on the way.
    EXPECT_EQ(s["events_written"].get<size_t>(), read);
    EXPECT_GE(s["released_by_ack"].get<uint64_t>(), 1u);
    EXPECT_GE(s["events_acknowledged"].get<uint64_t>(), 1u);
}

TEST_F(WakeLockE2e, UnacknowledgedStreamReleasesByTimeout) {
    const size_t read = stream_proximity(false);
    EXPECT_GE(read, 2u);
    const nlohmann::json s = released_state();
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["held"], false);
    EXPECT_EQ(s["events_written"].get<size_t>(), read);
    EXPECT_EQ(s["events_acknowledged"], 0);
    EXPECT_EQ(s["released_by_ack"], 0);
    EXPECT_GE(s["released_by_timeout"].get<uint64_t>(), 1u);
    EXPECT_GE(s["last_hold_ms"].get<double>(), 1000.0);
}

}  // namespace
}  // namespace qelvo::testing
