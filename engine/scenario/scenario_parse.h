// Reading a scenario document (JSON; the format is in docs/scenarios.md).
//
// A refusal is one message that names the place: "line L, FIELD: WHAT", FIELD being the path of
// the offending value (timeline[2].duration_s). Nothing is thrown; input of any content or size
// is handled (larger than 64 KiB, kMaxScenarioBytes, is refused unread).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/result.h"
#include "engine/scenario/scenario.h"
#include "engine/scenario/trace.h"
#include "engine/scenario/trace_format.h"

namespace qelvo::scenario {

using ScenarioResult = Result<std::shared_ptr<const Scenario>>;

// Gives the trace that a replay segment names in its "file" field, its samples taking at most
// `budget_bytes` (what the scenario's earlier traces left of kMaxTraceSampleBytes).
using TraceReader = std::function<TraceResult(std::string_view name, size_t budget_bytes)>;

// The same for a file of any format: `name` read as `kind` says (parse_trace in
// trace_format.h). Each file of a multi-file export is asked for by its own name.
using TraceFileReader = std::function<TraceResult(std::string_view name, const TraceFileKind& kind,
                                                  size_t budget_bytes)>;

// Parses `text`. Replay segments are refused when `read_trace` is empty, and so are those of an
// export format (trace_format.h) here. The scenario keeps the mode the document names, if
// any, and the document itself as compact JSON.
ScenarioResult parse_scenario(std::string_view text, const TraceReader& read_trace = {});
// The same, its traces of any format (an export's files each asked for by name).
ScenarioResult parse_scenario_files(std::string_view text, const TraceFileReader& read_trace);

}  // namespace qelvo::scenario
