// qelvo-sensorctl conformance against the real service serving a shipped profile: the report
// checks it under the platform's contract, checks every listed sensor by its reporting mode
// (the step sensors and significant motion over a walk it loads through the control interface),
// and nothing fails; the direct report the profile declares is served (a sealed memfd registers);
// batching holds, delivers and counts drops; direct channels deliver each level in its band.
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace qelvo::testing {
namespace {

class ProfileConformanceReport : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        const std::string properties = dir_.path() + "/properties";
        std::ofstream(properties) << "persist.qelvo.sensor.profile=" << GetParam() << "\n";
        bool registered = false;
        service_ = start_sensors_service(e2e_binder_dir(), &registered, properties);
        ASSERT_TRUE(registered) << service_->err();
    }

    TempDir dir_;
    std::unique_ptr<ChildProcess> service_;
};

TEST_P(ProfileConformanceReport, EverySensorCheckedByItsModeAndNothingFails) {
    auto report = std::make_unique<ChildProcess>(
        std::vector<std::string>{kSensorctlBin, "conformance", "--wait", "10", "--format",
                                 "jsonl"},
        std::map<std::string, std::string>{{"QELVO_BINDER_DIR", e2e_binder_dir()}});
    const auto status = report->wait_exit(300s);
    std::map<std::string, std::string> results;  // check -> result
    std::set<std::string> failed, modes;
    nlohmann::json summary;
    for (const auto& line : ChildProcess::lines(report->out())) {
        const auto doc = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << line;
        if (doc.contains("summary")) {
            summary = doc;
            continue;
        }
        const std::string check = doc.value("check", "");
        EXPECT_TRUE(results.emplace(check, doc.value("result", "")).second) << "twice: " << check;
        modes.insert(doc.value("mode", ""));
        if (doc.value("result", "") == "fail") failed.insert(check + ": " + doc.value("figure", ""));
    }
    EXPECT_EQ(status, 0) << report->err();
    EXPECT_EQ(failed, std::set<std::string>{});
    EXPECT_EQ(modes, std::set<std::string>{"platform"});
    ASSERT_TRUE(summary.is_object()) << report->out();
    EXPECT_EQ(summary.value("failed", -1), 0);

    // The phone's sensors: handles 1 to 17.
    for (int h = 1; h <= 17; ++h) {
        SCOPED_TRACE(h);
        EXPECT_EQ(results["reporting_mode_handle_" + std::to_string(h)], "pass");
    }
    const std::map<std::string, std::string> expected = {
        {"rate_fastest_handle_1", "pass"},   {"rate_slowest_handle_12", "pass"},
        {"rate_between_handle_17", "pass"},  {"uncalibrated_handle_9", "pass"},
        {"uncalibrated_handle_10", "pass"},  {"uncalibrated_handle_11", "pass"},
        {"on_change_handle_13", "pass"},     {"on_change_handle_15", "pass"},
        {"flush_handle_14", "pass"},         {"step_detector_handle_14", "pass"},
        {"step_counter_handle_15", "pass"},  {"one_shot_handle_16", "pass"},
        {"pressure_handle_12", "pass"},      {"direct_report_listed", "pass"},
        // Batching: the accelerometer's 3000-event FIFO held for 1 s, gravity's 300 overflowed.
        {"batch_latency_handle_1", "pass"},  {"batch_nothing_lost_handle_1", "pass"},
        {"batch_flush_order_handle_1", "pass"}, {"batch_overflow_counted_handle_4", "pass"},
        {"wake_up_flags", "pass"},           {"wake_lock_by_ack", "pass"},
        {"wake_lock_by_timeout", "pass"},
        // Direct channels: each level the phone offers on its memory files.
        {"direct_normal_handle_3", "pass"},  {"direct_fast_handle_11", "pass"},
        {"direct_very_fast_handle_1", "pass"}, {"direct_very_fast_handle_10", "pass"},
    };
    for (const auto& [check, result] : expected) EXPECT_EQ(results[check], result) << check;
    EXPECT_EQ(summary.value("documented", -1), 0);

    // The walk is over: the hand-held model is back, and the profile is still served.
    ChildProcess describe({kSensorctlBin, "describe", "--format", "json"},
                          {{"QELVO_BINDER_DIR", e2e_binder_dir()}});
    ASSERT_EQ(describe.wait_exit(30s), 0) << describe.err();
    const auto described = nlohmann::json::parse(describe.out(), nullptr, false);
    ASSERT_TRUE(described.is_object()) << describe.out();
    EXPECT_EQ(described.value("source", ""), "handheld");
    EXPECT_EQ(described.value("profile", ""), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shipped, ProfileConformanceReport, ::testing::Values("phone"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
}  // namespace qelvo::testing
