// The conformance checks against an in-process double that claims platform mode and regresses
// one platform behaviour at a time: each regression fails its check, and the double with no
// regression passes every check. Also the rule that tells the report which mode it checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "regressed_sensors.h"
#include "tools/sensorctl/conformance.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorInfo;
using sensorctl::CheckOutcome;
using sensorctl::CheckResult;
using sensorctl::ServiceMode;

struct Outcomes {
    std::vector<CheckOutcome> checks;
    std::string report;
};

Outcomes run_groups(Fault fault, std::vector<std::string> groups, double window_scale) {
    auto hal = ::ndk::SharedRefBase::make<RegressedSensors>(fault);
    sensorctl::ConformanceTarget target;
    target.hal = hal.get();
    target.describe_json = R"({"mode": "platform", "seed": 5489})";
    sensorctl::ConformanceOptions options;
    options.groups.insert(groups.begin(), groups.end());
    options.window_scale = window_scale;
    std::ostringstream out;
    Outcomes o;
    (void)sensorctl::run_conformance(target, options, out, &o.checks);
    o.report = out.str();
    return o;
}

TEST(ConformanceChecks, TheDoubleWithoutARegressionPassesEverything) {
    const auto o = run_groups(Fault::kNone, {}, 0.3);
    EXPECT_NE(o.report.find("mode: platform (control interface describe)"), std::string::npos)
        << o.report;
    EXPECT_GT(o.checks.size(), 20u) << o.report;
    for (const auto& c : o.checks) {
        EXPECT_EQ(c.result, CheckResult::kPass) << c.name << ": " << c.figure;
    }
}

TEST(ConformanceChecks, EachPlatformRegressionFailsItsCheck) {
    const struct Case {
        const char* what;
        Fault fault;
        const char* group;
        std::vector<std::string> failing;  // names, or prefixes ending in '_'
        double window_scale;
    } cases[] = {
        {"accepts invalid batch",
         Fault::kAcceptsInvalidBatch,
         "batch_activate",
         {"batch_invalid"},
         0.3},
        {"accepts unknown activate",
         Fault::kAcceptsUnknownActivate,
         "batch_activate",
         {"activate_unknown"},
         0.3},
        {"refused flush answers ok",
         Fault::kFlushRefusalAnswersOk,
         "flush",
         {"flush_inactive", "flush_unknown"},
         0.3},
        {"flush of any handle writes a marker",
         Fault::kFlushMarkerForAnyHandle,
         "flush",
         {"flush_inactive", "flush_unknown"},
         0.3},
        {"initialize keeps the enabled set",
         Fault::kInitializeKeepsEnabled,
         "initialize",
         {"initialize_cleans_up"},
         0.3},
        {"fixed 20 ms cycle whatever asked",
         Fault::kFixedCycleRate,
         "rates",
         {"rate_5hz_", "rate_10hz_", "rate_100hz_handle_1"},
         0.3},
        {"deactivation after the call returns",
         Fault::kLateDeactivation,
         "stale_events",
         {"no_stale_events"},
         1.0},
        {"events written late", Fault::kLateWrites, "stale_events", {"no_stale_events"}, 1.0},
        {"disabled window replayed on reactivation",
         Fault::kReplaysDisabledWindow,
         "stale_events",
         {"no_stale_events"},
         1.0},
        {"light repeats its value", Fault::kLightRepeats, "light", {"on_change_light"}, 0.3},
        {"no data injection", Fault::kNoInjection, "data_injection", {"data_injection"}, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = run_groups(c.fault, {c.group}, c.window_scale);
        for (const std::string& want : c.failing) {
            const bool prefix = want.back() == '_';
            size_t matched = 0;
            for (const auto& check : o.checks) {
                if (prefix ? check.name.rfind(want, 0) == 0 : check.name == want) {
                    ++matched;
                    EXPECT_EQ(check.result, CheckResult::kFail)
                        << check.name << ": " << check.figure;
                }
            }
            EXPECT_GT(matched, 0u) << want << " not reported:\n" << o.report;
        }
        for (const auto& check : o.checks) {
            EXPECT_NE(check.result, CheckResult::kDocumentedDifference)
                << "platform mode documents no difference: " << check.name;
        }
    }
}

SensorInfo sensor(int32_t flags) {
    SensorInfo s;
    s.flags = flags;
    return s;
}

TEST(ConformanceMode, DescribeDecidesAndTheInjectionFlagStandsInForIt) {
    const int32_t injection = SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION;
    const std::vector<SensorInfo> plain = {sensor(0), sensor(2)};
    const std::vector<SensorInfo> advertised = {sensor(0), sensor(2 | injection)};
    const struct Case {
        std::optional<std::string> describe;
        std::vector<SensorInfo> sensors;
        ServiceMode mode;
    } cases[] = {
        {R"({"mode": "platform"})", plain, ServiceMode::kPlatform},
        {R"({"mode": "default"})", advertised, ServiceMode::kDefault},
        {std::nullopt, advertised, ServiceMode::kPlatform},
        {std::nullopt, plain, ServiceMode::kDefault},
        {R"({"seed": 1})", advertised, ServiceMode::kPlatform},
        {R"({"mode": "fast"})", plain, ServiceMode::kDefault},
        {"not json", advertised, ServiceMode::kPlatform},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.describe.value_or("(no control interface)"));
        const auto found = sensorctl::find_mode(c.describe, c.sensors);
        EXPECT_EQ(found.mode, c.mode) << found.source;
        EXPECT_FALSE(found.source.empty());
    }
}

}  // namespace
}  // namespace qelvo::testing
