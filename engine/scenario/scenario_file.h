// Scenario and trace files: read with a size bound, then parsed.
#pragma once

#include <string>
#include <string_view>

#include "engine/result.h"
#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/text_lines.h"

namespace qelvo::scenario {

// The whole of the regular file open on `fd`, of at most `max_bytes` (kMaxTraceBytes or
// kMaxScenarioBytes); a larger one is refused before it is read, and so is one that grows past
// the bound while it is read. Read by position from its start: the descriptor's offset is
// neither used nor moved. A refusal says what failed ("not a regular file", "larger than 16 MiB",
// or the system's reason) without naming the file. The descriptor stays the caller's.
Result<std::string> read_bounded(int fd, size_t max_bytes = kMaxTraceBytes);

// The same for the file at `path`, opened here; a refusal starts with "PATH: ".
Result<std::string> read_bounded_file(const std::string& path, size_t max_bytes = kMaxTraceBytes);

// The trace open on `fd` (a regular file of at most kMaxTraceBytes), parsed as it is read, a
// block at a time: its text is never held whole. Its samples take at most `budget_bytes`
// (Trace::sample_bytes()). Refusals as read_bounded and parse_trace give them.
TraceResult read_trace_fd(int fd, size_t budget_bytes = kMaxTraceSampleBytes);
// The same for a file of the format `kind` names.
TraceResult read_trace_fd(int fd, const TraceFileKind& kind,
                          size_t budget_bytes = kMaxTraceSampleBytes);

// Where the trace a replay segment names (`name`, as written in the document) is found for the
// scenario file at `scenario_path`: `name` itself when absolute, else beside the scenario.
std::string trace_path(std::string_view scenario_path, std::string_view name);

// A trace file, parsed (read_trace_fd); a refusal to read it starts with "PATH: ".
TraceResult load_trace_file(const std::string& path, size_t budget_bytes = kMaxTraceSampleBytes);

// A scenario document, its replay segments' traces found as trace_path(path, name) says: beside
// the file at `path` (a scenario file, or a record whose header carries the document).
ScenarioResult parse_scenario_beside(std::string_view text, const std::string& path);

// A scenario file, its replay segments' traces found by trace_path(). A refusal starts with
// "PATH: ".
ScenarioResult load_scenario_file(const std::string& path);

}  // namespace qelvo::scenario
