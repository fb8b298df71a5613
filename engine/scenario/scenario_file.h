// Scenario and trace files: read with a size bound, then parsed.
#pragma once

#include <string>
#include <variant>

#include "engine/scenario/scenario_parse.h"

namespace qelvo::scenario {

struct FileText {
    std::string text;
};
struct FileError {
    std::string message;
};

// The whole of a regular file of at most 16 MiB; a larger one is refused before it is read.
std::variant<FileText, FileError> read_bounded_file(const std::string& path);

// A trace file, parsed.
TraceResult load_trace_file(const std::string& path);

// A scenario file; replay segments name traces relative to its folder (or absolute paths).
ScenarioResult load_scenario_file(const std::string& path);

}  // namespace qelvo::scenario
