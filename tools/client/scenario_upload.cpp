/*
 * Reads a scenario file and checks it with the scenario parser, opening each trace the parser asks
 * for and keeping its descriptor in the upload beside the name as written. The parser calls the
 * reader lambda for each trace reference. The lambda resolves the path against the scenario's,
 * reuses the descriptor of a name already met, and otherwise opens the file and keeps it. Whether
 * the scenario loops and one play's length come from the parsed result.
 */
#include "tools/client/scenario_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/result.h"
#include "engine/scenario/play_length.h"
#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_parse.h"

namespace qelvo::client {

Result<ScenarioUpload> prepare_scenario(const std::string& path) {
    // The file is read only up to the scenario size limit.
    Result<std::string> file = scenario::read_bounded_file(path, scenario::kMaxScenarioBytes);
    if (!file) return file.error();
    ScenarioUpload upload;
    upload.text = std::move(file).value();

    // Each trace is opened once, and read through that same descriptor: what is checked here is
    // what the service will read, even if the file is swapped after the open.
    const scenario::TraceFileReader reader = [&](std::string_view name,
                                                 const scenario::TraceFileKind& kind,
                                                 size_t budget) -> scenario::TraceResult {
        const std::string full = scenario::trace_path(path, name);
        // Looked up by the name as written, so a name met twice is read again through the
        // descriptor already kept.
        const auto known = std::find(upload.trace_names.begin(), upload.trace_names.end(), name);
        int fd = -1;
        if (known != upload.trace_names.end()) {
            fd = upload.trace_fds[static_cast<size_t>(known - upload.trace_names.begin())].get();
        } else {
            ::ndk::ScopedFileDescriptor opened(
                ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            if (opened.get() < 0) return Error{full + ": " + std::strerror(errno)};
            fd = opened.get();
            upload.trace_names.emplace_back(name);
            // Moved into the upload so the descriptor outlives the lambda; fd stays valid for the
            // read below.
            upload.trace_fds.push_back(std::move(opened));
        }
        scenario::TraceResult trace = scenario::read_trace_fd(fd, kind, budget);
        // Trace errors name the trace's full path; parse errors below name the scenario's path.
        if (!trace) return trace.error().prefixed(full);
        return trace;
    };
    const scenario::ScenarioResult parsed = scenario::parse_scenario_files(upload.text, reader);
    if (!parsed) return parsed.error().prefixed(path);
    upload.loop = parsed.value()->loop;
    upload.play_length_s = scenario::play_length_s(*parsed.value());
    return upload;
}

}  // namespace qelvo::client
