// A scenario file made ready to send: its text, and for each trace its replay segments name,
// that name (as written in the document) and an open descriptor of the file. The service never
// opens a path; the client reads its own files and passes descriptors.
#pragma once

#include <android/binder_auto_utils.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/result.h"

namespace qelvo::client {

struct ScenarioUpload {
    std::string text;
    std::vector<std::string> trace_names;
    std::vector<::ndk::ScopedFileDescriptor> trace_fds;  // same order as trace_names
    // How its play ends: whether it loops, and one play's length (scenario/play_length.h;
    // nullopt when it never ends).
    bool loop = false;
    std::optional<double> play_length_s = std::nullopt;
};

// Reads the scenario at `path` and opens the traces it names (relative to its folder, or
// absolute). The document is checked here with the service's own parser, so a bad file is
// reported before any service is asked. An Error: one line naming the file, line and field.
Result<ScenarioUpload> prepare_scenario(const std::string& path);

}  // namespace qelvo::client
