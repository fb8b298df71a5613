#include "engine/scenario/scenario_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/scenario/text_lines.h"

namespace qelvo::scenario {
namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

Error system_error() { return Error{std::strerror(errno)}; }

}  // namespace

Result<std::string> read_bounded(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error();
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxDocumentBytes)
        return Error{"larger than 16 MiB"};
    // Sized by the file, grown up to one byte past the bound: it may change while it is read.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (true) {
        if (got == text.size()) {
            if (text.size() > kMaxDocumentBytes) break;
            text.resize(std::min(kMaxDocumentBytes + 1, text.size() + 4096));
        }
        const ssize_t n =
            ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error();
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > kMaxDocumentBytes) return Error{"larger than 16 MiB"};
    text.resize(got);
    return text;
}

namespace {

// read_bounded_file without the path in a refusal.
Result<std::string> read_unprefixed(const std::string& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return fd.get() < 0 ? system_error() : read_bounded(fd.get());
}

}  // namespace

Result<std::string> read_bounded_file(const std::string& path) {
    Result<std::string> text = read_unprefixed(path);
    if (!text) return text.error().prefixed(path);
    return text;
}

std::string trace_path(std::string_view scenario_path, std::string_view name) {
    if (!name.empty() && name[0] == '/') return std::string(name);
    const size_t slash = scenario_path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : scenario_path.substr(0, slash + 1);
    return std::string(folder) + std::string(name);
}

TraceResult load_trace_file(const std::string& path) {
    const Result<std::string> text = read_bounded_file(path);
    if (!text) return text.error();
    return parse_trace(*text);
}

ScenarioResult load_scenario_file(const std::string& path) {
    const Result<std::string> text = read_bounded_file(path);
    if (!text) return text.error();
    // The parser leads a trace's refusal with its name as written; the path it was looked for at
    // follows only when it says more (a name relative to the scenario's folder).
    const TraceReader reader = [&path](std::string_view name) -> TraceResult {
        const std::string full = trace_path(path, name);
        if (full != name) return load_trace_file(full);
        const Result<std::string> trace = read_unprefixed(full);
        if (!trace) return trace.error();
        return parse_trace(*trace);
    };
    ScenarioResult result = parse_scenario(*text, reader);
    if (!result) return result.error().prefixed(path);
    return result;
}

}  // namespace qelvo::scenario
