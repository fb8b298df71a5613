// A replay segment's trace keys ("file", "format", "files", "platform", "interpolation"), for
// the scenario parser: the traces read, each file once per scenario, within the scenario's
// limits. Faults are raised as a Refusal (json_values.h). Engine-internal; one thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/scenario/json_lines.h"
#include "engine/scenario/scenario.h"
#include "engine/scenario/scenario_parse.h"

namespace qelvo::scenario {

// What one scenario's replays have read so far: our own traces by file name, exports by their
// format and files. Together at most 8 files, their samples within kMaxTraceSampleBytes.
struct ReplayTraces {
    struct Export {
        std::shared_ptr<const Trace> trace;
        size_t files = 0;
    };
    std::map<std::string, std::shared_ptr<const Trace>, std::less<>> native;
    std::map<std::string, Export, std::less<>> exports;

    size_t files() const;
    size_t sample_bytes() const;
};

// Sets `seg`'s trace and interpolation from the replay segment `j` at `p`, whose keys the caller
// has checked.
void read_replay(const nlohmann::json& j, const JsonPath& p, const TraceFileReader& read_trace,
                 ReplayTraces& traces, Segment& seg);

}  // namespace qelvo::scenario
