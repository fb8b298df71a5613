// qelvo-sensorctl conformance: runs, against the registered service, checks named after what the
// platform's conformance suites expect of a sensors HAL, and prints each with its result and its
// measured figure. A result is "pass", "fail", or "documented difference": the service behaves
// as docs/behaviour-notes.md gives for its default mode instead of as the platform expects.
//
// The run initializes the service with queues of its own (as a framework restart would) and
// leaves every sensor it touched disabled and the operation mode normal. About 20 s.
#pragma once

#include <ostream>
#include <string>

#include "tools/sensorctl/sensor_service.h"

namespace qelvo::sensorctl {

enum class ReportFormat { kTable, kJsonl };

enum class CheckResult { kPass, kFail, kDocumentedDifference };

struct CheckOutcome {
    std::string name;
    CheckResult result = CheckResult::kFail;
    std::string figure;  // what was measured, in words and numbers
};

// One line of the report in `format` (the table has a header line from report_header).
std::string report_line(const CheckOutcome& outcome, ReportFormat format);
std::string report_header(ReportFormat format);

// Runs every check and writes the report. Returns 0 when nothing failed, 1 otherwise.
int run_conformance(const SensorService& service, ReportFormat format, std::ostream& out);

}  // namespace qelvo::sensorctl
