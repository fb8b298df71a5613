// qelvo-sensorctl conformance: runs, against the registered service, checks named after what the
// platform's conformance suites expect of a sensors HAL, and prints each with its result and its
// measured figure, and closes with a summary line "N passed, N failed, N documented". A result is
// "pass", "fail", or "documented difference" (counted as "documented"). Timing checks are judged
// by the platform's published thresholds, with our own stricter figures beside them as
// information only (conformance_timing.h).
//
// The report first learns which mode it checks, by one rule (find_mode): the "mode" that the
// control interface's describe answers ("default" or "platform"; "profile", a served device
// profile, is checked as platform mode); without a control interface
// (or without that field), platform mode exactly when some listed sensor advertises data
// injection (SENSOR_FLAG_BITS_DATA_INJECTION, 0x10), which only platform mode does.
//  - Platform mode follows the full contract: a check passes or fails, nothing else.
//  - Default mode: a check where docs/behaviour-notes.md documents a difference (invalid
//    arguments accepted, flush of any handle, rates ignored, light every cycle, the enabled set
//    surviving initialize, no data injection, up to one cycle after activate(false)) is a
//    "documented difference" when the service does what that page documents and a failure
//    otherwise (the default mode keeps its documented behaviour); every other check passes or
//    fails.
// The mode heads the report: a "mode" line in the table, a "mode" field on every JSON line.
//
// When the service serves a device profile (describe names one, or the list holds more than
// the eight described sensors), every listed sensor is also checked by its reporting mode
// (conformance_profile_run.h), after the checks above; their documented differences refer to
// docs/profiles.md.
//
// The run initializes the service with queues of its own (as a framework restart would) and
// leaves every sensor it touched disabled and the operation mode normal. About 25 s.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/result.h"
#include "tools/client/sensor_service.h"

namespace qelvo::sensorctl {

using namespace ::qelvo::client;  // qelvo-sensorctl is written over the tools' client library

enum class ReportFormat { kTable, kJsonl };

enum class CheckResult { kPass, kFail, kDocumentedDifference };

enum class ServiceMode { kDefault, kPlatform };

struct CheckOutcome {
    std::string name;
    CheckResult result = CheckResult::kFail;
    std::string figure;  // what was measured, in words and numbers
};

struct ModeFinding {
    ServiceMode mode = ServiceMode::kDefault;
    std::string source;  // how it was learnt, in words
};

// The rule above. `describe_json`: the control interface's answer; nullopt without one.
ModeFinding find_mode(const std::optional<std::string>& describe_json,
                      const std::vector<::aidl::android::hardware::sensors::SensorInfo>& sensors);

const char* mode_text(ServiceMode mode);
const char* result_text(CheckResult result);

// One line of the report in `format` (the table has a header line from report_header).
std::string report_line(const CheckOutcome& outcome, ServiceMode mode, ReportFormat format);
std::string report_header(const ModeFinding& mode, ReportFormat format);
// The closing line: "N passed, N failed, N documented" in the table; in JSON lines an object
// with that text as "summary", the three counts and the mode.
std::string report_summary(int passed, int failed, int documented, ServiceMode mode,
                           ReportFormat format);

// What the checks run against. `hal` (and `dead`, called between reads: true once the service
// is gone) must outlive the run.
struct ConformanceTarget {
    ISensors* hal = nullptr;
    std::function<bool()> dead;
    std::optional<std::string> describe_json;
    // The control interface's scenario calls, for the profile's walk; empty without one.
    std::function<Status(const std::string& scenario_json)> load_scenario;
    std::function<Status()> use_handheld;
    // A fresh describe answer from the control interface; empty without one.
    std::function<std::optional<std::string>()> describe;
    // The control interface's dynamic-sensor switch (a sensor's name or handle); empty without.
    std::function<Status(const std::string& name, bool connected)> set_dynamic_connected;
};

// The groups of checks, in the order a full run takes them.
// "profile" runs only when the service serves a profile (conformance_profile_run.h).
inline constexpr const char* kCheckGroups[] = {"sensor_list", "data_injection", "initialize",
                                               "flush",       "batch_activate", "stale_events",
                                               "rates",       "light",          "profile"};

struct ConformanceOptions {
    ReportFormat format = ReportFormat::kTable;
    std::set<std::string> groups;  // those of kCheckGroups to run; empty: all
    // Scales the fixed observation windows (not the deadlines of waits for an event); tests
    // run single groups against an in-process double with less than 1.
    double window_scale = 1.0;
};

// Runs the chosen checks and writes the report; each outcome is also appended to `outcomes`
// when given. Returns 0 when nothing failed, 1 otherwise.
int run_conformance(const ConformanceTarget& target, const ConformanceOptions& options,
                    std::ostream& out, std::vector<CheckOutcome>* outcomes = nullptr);

// Against the registered service, its control interface looked up beside it.
int run_conformance(const SensorService& service, ReportFormat format, std::ostream& out);

}  // namespace qelvo::sensorctl
