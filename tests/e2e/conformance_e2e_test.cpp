// qelvo-sensorctl conformance against the real service in each mode: the report learns the mode
// from the service, platform mode passes every check, and the default mode reports exactly the
// differences docs/behaviour-notes.md documents, with no failure; the closing summary counts the
// checks.
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace qelvo::testing {
namespace {

struct Report {
    std::set<std::string> documented;
    std::set<std::string> failed;
    std::set<std::string> modes;
    size_t checks = 0;
    size_t passed = 0;
    nlohmann::json summary;  // the closing line
};

class ConformanceReport : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        const std::string properties = dir_.path() + "/properties";
        std::ofstream(properties) << (std::string(GetParam()) == "platform"
                                          ? "persist.qelvo.sensor.mode=platform\n"
                                          : "");
        bool registered = false;
        service_ = start_sensors_service(e2e_binder_dir(), &registered, properties);
        ASSERT_TRUE(registered) << service_->err();
    }

    // One run of the report, in JSON lines.
    Report run_report() {
        auto report = std::make_unique<ChildProcess>(
            std::vector<std::string>{kSensorctlBin, "conformance", "--wait", "10", "--format",
                                     "jsonl"},
            std::map<std::string, std::string>{{"QELVO_BINDER_DIR", e2e_binder_dir()}});
        const auto status = report->wait_exit(180s);
        Report r;
        for (const auto& line : ChildProcess::lines(report->out())) {
            const auto doc = nlohmann::json::parse(line, nullptr, false);
            EXPECT_TRUE(doc.is_object()) << line;
            if (!doc.is_object()) continue;
            if (doc.contains("summary")) {
                EXPECT_TRUE(r.summary.is_null()) << "a second summary: " << line;
                r.summary = doc;
                continue;
            }
            EXPECT_TRUE(r.summary.is_null()) << "a check after the summary: " << line;
            ++r.checks;
            r.modes.insert(doc.value("mode", "(none)"));
            const std::string result = doc.value("result", "");
            const std::string check = doc.value("check", "");
            if (result == "pass") ++r.passed;
            if (result == "documented difference") r.documented.insert(check);
            if (result == "fail") r.failed.insert(check + ": " + doc.value("figure", ""));
        }
        EXPECT_EQ(status, r.failed.empty() ? 0 : 1) << report->out() << report->err();
        return r;
    }

    TempDir dir_;
    std::unique_ptr<ChildProcess> service_;
};

// What the default mode documents: invalid arguments and flush of any handle accepted, no data
// injection, the enabled set surviving initialize, one more cycle after activate(false), rates
// ignored for every continuous sensor (handles 1 to 7), light reported every cycle.
std::set<std::string> default_differences() {
    std::set<std::string> names = {"data_injection",  "initialize_cleans_up", "flush_inactive",
                                   "flush_unknown",   "batch_invalid",        "activate_unknown",
                                   "no_stale_events", "on_change_light"};
    for (const int hz : {5, 10, 50, 100}) {
        for (int handle = 1; handle <= 7; ++handle) {
            names.insert("rate_" + std::to_string(hz) + "hz_handle_" + std::to_string(handle));
        }
    }
    return names;
}

TEST_P(ConformanceReport, DocumentedDifferencesExactlyWhereTheModeDocumentsThem) {
    const std::string mode = GetParam();
    const Report r = run_report();
    ASSERT_GT(r.checks, 40u);
    EXPECT_EQ(r.modes, std::set<std::string>{mode});
    EXPECT_EQ(r.failed, std::set<std::string>{});
    EXPECT_EQ(r.documented, mode == "platform" ? std::set<std::string>{} : default_differences());
    ASSERT_TRUE(r.summary.is_object()) << "no summary line";
    const auto count = [&](const char* key) { return r.summary.value(key, size_t{0}); };
    EXPECT_EQ(count("passed"), r.passed);
    EXPECT_EQ(count("failed"), r.failed.size());
    EXPECT_EQ(count("documented"), r.documented.size());
    EXPECT_EQ(r.summary.value("summary", ""),
              std::to_string(r.passed) + " passed, " + std::to_string(r.failed.size()) +
                  " failed, " + std::to_string(r.documented.size()) + " documented");
    EXPECT_EQ(r.summary.value("mode", ""), mode);
}

INSTANTIATE_TEST_SUITE_P(EachMode, ConformanceReport, ::testing::Values("default", "platform"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
}  // namespace qelvo::testing
