#include "tools/client/scenario_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_parse.h"

namespace qelvo::client {
namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::optional<ScenarioUpload> prepare_scenario(const std::string& path, std::string* error) {
    auto file = scenario::read_bounded_file(path);
    if (const auto* e = std::get_if<scenario::FileError>(&file)) {
        *error = e->message;
        return std::nullopt;
    }
    ScenarioUpload upload;
    upload.text = std::move(std::get<scenario::FileText>(file).text);
    const std::string folder = folder_of(path);

    // Each trace is opened once; its content is read back through that same descriptor, so
    // what is checked here is what the service will read.
    const scenario::TraceReader reader =
        [&](std::string_view name) -> scenario::TraceResult {
        const std::string full =
            !name.empty() && name[0] == '/' ? std::string(name) : folder + std::string(name);
        const auto known = std::find(upload.trace_names.begin(), upload.trace_names.end(), name);
        int fd = -1;
        if (known != upload.trace_names.end()) {
            fd = upload.trace_fds[static_cast<size_t>(known - upload.trace_names.begin())].get();
        } else {
            ::ndk::ScopedFileDescriptor opened(
                ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            if (opened.get() < 0) return scenario::TraceError{full + ": " + std::strerror(errno)};
            fd = opened.get();
            upload.trace_names.emplace_back(name);
            upload.trace_fds.push_back(std::move(opened));
        }
        // Through the descriptor: a file swapped after the open is not what gets checked.
        auto text = scenario::read_bounded_file("/proc/self/fd/" + std::to_string(fd));
        if (const auto* e = std::get_if<scenario::FileError>(&text)) {
            const size_t colon = e->message.find(": ");
            return scenario::TraceError{
                full + (colon == std::string::npos ? "" : e->message.substr(colon))};
        }
        auto trace = scenario::parse_trace(std::get<scenario::FileText>(text).text);
        if (auto* e = std::get_if<scenario::TraceError>(&trace)) e->message = full + ": " + e->message;
        return trace;
    };
    auto parsed = scenario::parse_scenario(upload.text, reader);
    if (const auto* e = std::get_if<scenario::ScenarioError>(&parsed)) {
        *error = path + ": " + e->message;
        return std::nullopt;
    }
    return upload;
}

}  // namespace qelvo::client
