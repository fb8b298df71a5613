// The conformance checks against an in-process double that claims platform mode and regresses
// one platform behaviour at a time: each regression fails its check, and the double with no
// regression passes every check; timing regressions are judged by the platform's thresholds,
// with our own stricter figures noted but never failing. Also the summary line, the timing
// verdicts on synthetic streams, and the rule that tells the report which mode it checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "regressed_sensors.h"
#include "tools/sensorctl/conformance.h"
#include "tools/sensorctl/conformance_timing.h"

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

// The report's last line, which must count the outcomes.
std::string last_line(const std::string& report) {
    const size_t end = report.find_last_not_of('\n');
    const size_t start = report.rfind('\n', end);
    return report.substr(start == std::string::npos ? 0 : start + 1,
                         end - (start == std::string::npos ? 0 : start + 1) + 1);
}

std::string expected_summary(const std::vector<CheckOutcome>& checks) {
    const auto count = [&](CheckResult r) {
        return static_cast<int>(std::count_if(
            checks.begin(), checks.end(), [r](const CheckOutcome& c) { return c.result == r; }));
    };
    return sensorctl::summary_text(count(CheckResult::kPass), count(CheckResult::kFail),
                                   count(CheckResult::kDocumentedDifference));
}

// The measures a timing figure names after `heading` (up to the next ';').
std::string measures_after(const std::string& figure, const std::string& heading) {
    const size_t at = figure.find(heading);
    if (at == std::string::npos) return "";
    const size_t from = at + heading.size();
    return figure.substr(from, figure.find(';', from) - from);
}

bool named(const std::string& name, const std::string& want) {
    return want.back() == '_' ? name.rfind(want, 0) == 0 : name == want;
}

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
    EXPECT_EQ(last_line(o.report), expected_summary(o.checks)) << o.report;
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

// Each rate run's check per sensor, against a double that regresses one timing behaviour: a
// platform threshold broken fails the check and names the measure; our own figure missed only
// notes it, on a check that passes. The summary line counts the outcomes.
TEST(ConformanceChecks, TimingIsJudgedByThePlatformsThresholdsWithOursAsInformation) {
    const struct Case {
        const char* what;
        Fault fault;
        std::vector<std::string> failing;  // names, or prefixes ending in '_'
        std::string over;                  // a measure over the platform's limit in each
        std::vector<std::string> passing;
        std::string ours;  // when not empty, a measure beyond our own figure in each
    } cases[] = {
        // 5 Hz asks the longest period there is, and handle 3 at 100 Hz its shortest: a slower
        // or faster one is clamped back.
        {"85 % of the rate",
         Fault::kRate85,
         {"rate_10hz_", "rate_50hz_", "rate_100hz_handle_1", "rate_100hz_handle_2"},
         "rate",
         {"rate_5hz_", "rate_100hz_handle_3"},
         ""},
        {"95 % of the rate",
         Fault::kRate95,
         {},
         "",
         {"rate_10hz_", "rate_50hz_", "rate_100hz_handle_1", "rate_100hz_handle_2"},
         "rate"},
        // 50 Hz and more become 100 Hz, the fastest there is: within 220 %.
        {"230 % of the rate",
         Fault::kRate230,
         {"rate_5hz_", "rate_10hz_"},
         "rate",
         {"rate_50hz_", "rate_100hz_"},
         ""},
        {"jitter of 4 %",
         Fault::kJitter4,
         {"rate_5hz_", "rate_10hz_", "rate_50hz_", "rate_100hz_"},
         "jitter",
         {},
         ""},
        {"first event 400 ms and three periods after activate",
         Fault::kLateFirstEvent,
         {"rate_50hz_"},
         "first event",
         {},
         ""},
        {"delivered 200 ms after the event",
         Fault::kSlowDelivery,
         {"rate_50hz_", "rate_100hz_"},
         "delivery",
         {"rate_5hz_"},
         "delivery"},
        // A correct service on a busy machine: the first event comes before the reply does.
        {"every activate answered 60 ms late", Fault::kSlowReply, {}, "", {"rate_"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = run_groups(c.fault, {"rates"}, 0.3);
        EXPECT_EQ(last_line(o.report), expected_summary(o.checks)) << o.report;
        const auto expect = [&](const std::vector<std::string>& wants, CheckResult result,
                                const std::string& heading, const std::string& measure) {
            for (const std::string& want : wants) {
                size_t matched = 0;
                for (const auto& check : o.checks) {
                    if (!named(check.name, want)) continue;
                    ++matched;
                    EXPECT_EQ(check.result, result) << check.name << ": " << check.figure;
                    if (measure.empty()) continue;
                    EXPECT_NE(measures_after(check.figure, heading).find(measure),
                              std::string::npos)
                        << check.name << ": " << check.figure;
                }
                EXPECT_GT(matched, 0u) << want << " not reported:\n" << o.report;
            }
        };
        expect(c.failing, CheckResult::kFail, "over the platform's limit: ", c.over);
        expect(c.passing, CheckResult::kPass, "beyond our own figure only (information): ", c.ours);
    }
}

// The verdicts on synthetic streams, where every time is exact: the limits' edges, the clock
// bracket around activate, stalls, and the default mode's fixed cycle.
TEST(ConformanceTiming, VerdictsAtTheLimits) {
    constexpr int64_t kMsNs = 1'000'000;
    constexpr int64_t p = 10 * kMsNs;  // 100 Hz
    // 200 samples `p` apart from `first`; activate called at 0 and returned at `returned`.
    const auto stream = [&](int64_t first, int64_t returned, int64_t delivery) {
        sensorctl::StreamTiming t;
        t.period_ns = p;
        t.called_ns = 0;
        t.returned_ns = returned;
        for (int64_t i = 0; i < 200; ++i) {
            t.stamps.push_back(first + i * p);
            t.delivery.push_back(delivery);
        }
        return t;
    };
    const int64_t first_limit = 400 * kMsNs + 2 * p;
    const int64_t delivery_limit = 100 * kMsNs + 2 * p;
    const struct Case {
        const char* what;
        sensorctl::StreamTiming run;
        bool ok;
        const char* text;
    } cases[] = {
        {"on time", stream(p, kMsNs, kMsNs), true, "rate 100.000 Hz"},
        {"first event at the limit from a late return",
         stream(50 * kMsNs + first_limit, 50 * kMsNs, 0), true,
         "beyond our own figure only (information): first event"},
        {"first event a period over it", stream(first_limit + p, 0, 0), false,
         "over the platform's limit: first event"},
        {"stamped before activate was called", stream(-kMsNs, kMsNs, 0), false,
         "1 stamped before activate was called"},
        {"delivery at the limit", stream(p, 0, delivery_limit), true,
         "beyond our own figure only (information): delivery"},
        {"delivery over it", stream(p, 0, delivery_limit + 1), false,
         "over the platform's limit: delivery"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto v = sensorctl::judge_platform_timing(c.run);
        EXPECT_EQ(v.ok, c.ok) << v.figure;
        EXPECT_NE(v.figure.find(c.text), std::string::npos) << v.figure;
    }

    // Three stalls of 30 ms stretch three intervals and hold three reads for 900 ms: under the
    // 95th percentile and the median, they fail nothing.
    auto stalled = stream(p, 0, kMsNs);
    for (size_t i = 50; i < 200; i += 50) {
        for (size_t j = i; j < 200; ++j) stalled.stamps[j] += 30 * kMsNs;
        stalled.delivery[i] = 900 * kMsNs;
    }
    const auto v = sensorctl::judge_platform_timing(stalled);
    EXPECT_TRUE(v.ok) << v.figure;

    // The default mode: a busy machine stretches its 20 ms cycle, never shortens it; a service
    // paced by a slower request has no interval near the cycle.
    const auto cycle = [](std::vector<int64_t> intervals_ms) {
        std::vector<int64_t> stamps{0};
        for (const int64_t d : intervals_ms) stamps.push_back(stamps.back() + d * kMsNs);
        return sensorctl::judge_default_cycle(stamps).ok;
    };
    EXPECT_TRUE(cycle({20, 21, 20, 22}));
    EXPECT_TRUE(cycle({20, 95, 130, 110}));  // busy: a mean of 89 ms
    EXPECT_FALSE(cycle({20, 19, 20}));       // closer than the sleep
    EXPECT_FALSE(cycle({100, 100, 100}));    // paced by a 10 Hz request
    EXPECT_FALSE(cycle({20}));               // too few samples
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
        {R"({"mode": "profile", "profile": "phone"})", plain, ServiceMode::kPlatform},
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
