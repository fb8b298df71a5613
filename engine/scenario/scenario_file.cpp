#include "engine/scenario/scenario_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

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

// "larger than 16 MiB", "larger than 64 KiB".
Error too_large(size_t max_bytes) {
    return Error{max_bytes % (1u << 20) == 0
                     ? "larger than " + std::to_string(max_bytes >> 20) + " MiB"
                     : "larger than " + std::to_string(max_bytes >> 10) + " KiB"};
}

// The size of the regular file on `fd`, when it is one of at most `max_bytes`.
Result<size_t> bounded_size(int fd, size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error();
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes)
        return too_large(max_bytes);
    return static_cast<size_t>(st.st_size);
}

// Reads at most `size` bytes at `offset` into `buffer`, looping on EINTR: the count, 0 at the end.
Result<size_t> read_at(int fd, char* buffer, size_t size, size_t offset) {
    while (true) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return system_error();
    }
}

}  // namespace

Result<std::string> read_bounded(int fd, size_t max_bytes) {
    const Result<size_t> size = bounded_size(fd, max_bytes);
    if (!size) return size.error();
    // Sized by the file, grown up to one byte past the bound: it may change while it is read.
    std::string text(*size, '\0');
    size_t got = 0;
    while (true) {
        if (got == text.size()) {
            if (text.size() > max_bytes) break;
            text.resize(std::min(max_bytes + 1, text.size() + 4096));
        }
        const Result<size_t> n = read_at(fd, text.data() + got, text.size() - got, got);
        if (!n) return n.error();
        if (*n == 0) break;
        got += *n;
    }
    if (got > max_bytes) return too_large(max_bytes);
    text.resize(got);
    return text;
}

Result<std::string> read_bounded_file(const std::string& path, size_t max_bytes) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    Result<std::string> text = fd.get() < 0 ? system_error() : read_bounded(fd.get(), max_bytes);
    if (!text) return text.error().prefixed(path);
    return text;
}

TraceResult read_trace_fd(int fd, size_t budget_bytes) {
    return read_trace_fd(fd, TraceFileKind{}, budget_bytes);
}

TraceResult read_trace_fd(int fd, const TraceFileKind& kind, size_t budget_bytes) {
    const Result<size_t> size = bounded_size(fd, kMaxTraceBytes);
    if (!size) return size.error();
    // Two passes over the file by position: its lines counted, so that rows are sized once,
    // then parsed a block at a time. Only one block of text is held.
    constexpr size_t kBlock = 64u << 10;
    std::string block(kBlock, '\0');
    size_t lines = 1;
    for (size_t offset = 0; offset <= kMaxTraceBytes;) {
        const Result<size_t> n = read_at(fd, block.data(), block.size(), offset);
        if (!n) return n.error();
        if (*n == 0) break;
        lines += static_cast<size_t>(std::count(block.data(), block.data() + *n, '\n'));
        offset += *n;
    }
    TraceParser parser(kind, budget_bytes, lines);
    size_t offset = 0;
    while (true) {
        const Result<size_t> n = read_at(fd, block.data(), block.size(), offset);
        if (!n) return n.error();
        if (*n == 0) break;
        offset += *n;
        // It may have grown since it was measured.
        if (offset > kMaxTraceBytes) return too_large(kMaxTraceBytes);
        if (!parser.feed(std::string_view(block.data(), *n))) break;
    }
    return parser.finish();
}

std::string trace_path(std::string_view scenario_path, std::string_view name) {
    if (!name.empty() && name[0] == '/') return std::string(name);
    const size_t slash = scenario_path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : scenario_path.substr(0, slash + 1);
    return std::string(folder) + std::string(name);
}

namespace {

// Opens and reads a trace; what keeps the file from being read names it when `name_it`, and a
// refusal of its content names the line.
TraceResult open_trace(const std::string& path, const TraceFileKind& kind, size_t budget_bytes,
                       bool name_it) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const Result<size_t> size =
        fd.get() < 0 ? Result<size_t>(system_error()) : bounded_size(fd.get(), kMaxTraceBytes);
    if (!size) return name_it ? size.error().prefixed(path) : size.error();
    return read_trace_fd(fd.get(), kind, budget_bytes);
}

}  // namespace

TraceResult load_trace_file(const std::string& path, size_t budget_bytes) {
    return open_trace(path, TraceFileKind{}, budget_bytes, /*name_it=*/true);
}

ScenarioResult parse_scenario_beside(std::string_view text, const std::string& path) {
    // The parser leads a trace's refusal with its name as written; the path it was looked for at
    // follows only when it says more (a name relative to the file's folder).
    const TraceFileReader reader = [&path](std::string_view name, const TraceFileKind& kind,
                                           size_t budget_bytes) {
        const std::string full = trace_path(path, name);
        return open_trace(full, kind, budget_bytes, /*name_it=*/full != name);
    };
    return parse_scenario_files(text, reader);
}

ScenarioResult load_scenario_file(const std::string& path) {
    const Result<std::string> text = read_bounded_file(path, kMaxScenarioBytes);
    if (!text) return text.error();
    ScenarioResult result = parse_scenario_beside(*text, path);
    if (!result) return result.error().prefixed(path);
    return result;
}

}  // namespace qelvo::scenario
