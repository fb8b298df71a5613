// qelvo-sensorctl direct against the real service serving the phone: a short run of the
// accelerometer and gyroscope at FAST reads complete records of both (none torn), one JSON line
// per sensor with exactly its five keys, and the channel is given back at the end (more runs
// than the service has channels). A sensor the profile offers no direct report for is refused.
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace qelvo::testing {
namespace {

class DirectChannelE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        const std::string properties = dir_.path() + "/properties";
        std::ofstream(properties) << "persist.qelvo.sensor.profile=phone\n";
        bool registered = false;
        service_ = start_sensors_service(e2e_binder_dir(), &registered, properties);
        ASSERT_TRUE(registered) << service_->err();
    }

    std::unique_ptr<ChildProcess> direct(std::vector<std::string> args) {
        args.insert(args.begin(), {kSensorctlBin, "direct", "--wait", "10"});
        return std::make_unique<ChildProcess>(
            args, std::map<std::string, std::string>{{"QELVO_BINDER_DIR", e2e_binder_dir()}});
    }

    TempDir dir_;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(DirectChannelE2e, ReadsCompleteRecordsOfEachSensor) {
    auto reader =
        direct({"--sensors", "1,2", "--rate", "fast", "--duration", "1", "--format", "jsonl"});
    ASSERT_EQ(reader->wait_exit(120s), 0) << reader->err();
    std::set<int> handles;
    for (const auto& line : ChildProcess::lines(reader->out())) {
        const auto doc = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << line;
        std::set<std::string> keys;
        for (const auto& [key, _] : doc.items()) keys.insert(key);
        EXPECT_EQ(keys,
                  (std::set<std::string>{"handle", "rate_hz", "jitter_pct", "torn", "missed"}));
        handles.insert(doc.value("handle", 0));
        EXPECT_EQ(doc.value("torn", -1), 0) << line;
        // Records arrived: a rate was measured (its figure is not judged here).
        EXPECT_GT(doc.value("rate_hz", 0.0), 0.0) << line;
        EXPECT_GE(doc.value("jitter_pct", -1.0), 0.0) << line;
        EXPECT_GE(doc.value("missed", -1), 0) << line;
    }
    EXPECT_EQ(handles, (std::set<int>{1, 2}));
}

TEST_F(DirectChannelE2e, GivesTheChannelBack) {
    // More runs than the service has channels: each run's channel was unregistered.
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        auto reader = direct({"--sensors", "1", "--rate", "normal", "--duration", "0.1"});
        ASSERT_EQ(reader->wait_exit(120s), 0) << reader->err();
    }
}

TEST_F(DirectChannelE2e, RefusesALevelTheSensorDoesNotOffer) {
    const struct {
        const char* sensor;
        const char* rate;
    } kCases[] = {
        {"4", "normal"},     // gravity: no direct report
        {"3", "very_fast"},  // the magnetometer stops at fast
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sensor);
        auto reader = direct({"--sensors", c.sensor, "--rate", c.rate, "--duration", "1"});
        EXPECT_NE(reader->wait_exit(120s), 0);
        EXPECT_NE(reader->err().find("configDirectReport failed"), std::string::npos)
            << reader->err();
        EXPECT_NE(reader->err().find(std::string("sensor ") + c.sensor), std::string::npos)
            << reader->err();
    }
}

}  // namespace
}  // namespace qelvo::testing
