#include "engine/scenario/scenario_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::variant<FileText, FileError> read_bounded_file(const std::string& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return FileError{path + ": " + std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return FileError{path + ": " + std::strerror(errno)};
    if (!S_ISREG(st.st_mode)) return FileError{path + ": not a regular file"};
    if (static_cast<uint64_t>(st.st_size) > kMaxDocumentBytes)
        return FileError{path + ": larger than 16 MiB"};
    FileText out;
    out.text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // The file may change under us: read what fits, then check that nothing follows.
    while (true) {
        if (got == out.text.size()) {
            if (out.text.size() > kMaxDocumentBytes)
                return FileError{path + ": larger than 16 MiB"};
            out.text.resize(out.text.size() + 4096);
        }
        const ssize_t n = ::read(fd.get(), out.text.data() + got, out.text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FileError{path + ": " + std::strerror(errno)};
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > kMaxDocumentBytes) return FileError{path + ": larger than 16 MiB"};
    out.text.resize(got);
    return out;
}

TraceResult load_trace_file(const std::string& path) {
    auto file = read_bounded_file(path);
    if (auto* e = std::get_if<FileError>(&file)) return TraceError{e->message};
    return parse_trace(std::get<FileText>(file).text);
}

ScenarioResult load_scenario_file(const std::string& path) {
    auto file = read_bounded_file(path);
    if (auto* e = std::get_if<FileError>(&file)) return ScenarioError{e->message};
    const std::string folder = folder_of(path);
    const TraceReader reader = [&folder](std::string_view name) {
        const std::string full =
            !name.empty() && name[0] == '/' ? std::string(name) : folder + std::string(name);
        return load_trace_file(full);
    };
    ScenarioResult result = parse_scenario(std::get<FileText>(file).text, reader);
    if (auto* e = std::get_if<ScenarioError>(&result)) e->message = path + ": " + e->message;
    return result;
}

}  // namespace qelvo::scenario
