// Reading a scenario's "faults" list, for the scenario parser. A fault is raised as a Refusal
// (json_values.h) carrying the path of the offending value.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "engine/scenario/fault.h"
#include "engine/scenario/json_lines.h"

namespace qelvo::scenario {

std::vector<Fault> read_faults(const nlohmann::json& list, const JsonPath& p);

// The name a document gives `kind` ("dropout", "stuck", ...).
const char* fault_kind_name(FaultKind kind);

}  // namespace qelvo::scenario
