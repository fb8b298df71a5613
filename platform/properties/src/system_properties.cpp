// __system_property_get over the file named by QELVO_PROPERTIES.
#include <sys/system_properties.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// A property file is small: one over a MiB is refused whole, and so is anything that is not a
// regular file (a fifo, a folder, /dev/zero), which is opened without blocking and never read,
// so a start never waits on it and reads a bounded amount.
constexpr size_t kMaxFile = size_t{1} << 20;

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

std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Says once per process, on standard error, that the file at `path` is not used and why.
void report_refused(const char* path, const char* why) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    std::fprintf(stderr, "%s: QELVO_PROPERTIES %s: %s; every property reads as not set\n",
                 program_invocation_short_name, path, why);
}

// The whole file into `out`. False, with `why` set, when it cannot be used: `why` stays null for
// a file that does not exist, the documented way of having no properties.
bool read_whole(const char* path, std::string& out, const char** why) {
    *why = nullptr;
    const Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno != ENOENT) *why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxFile) {
        *why = "larger than 1 MiB";
        return false;
    }
    // One byte past the bound is room to see a file that grew while it was read.
    out.resize(kMaxFile + 1);
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > kMaxFile) {
        *why = "larger than 1 MiB";
        return false;
    }
    out.resize(got);
    return true;
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
    value[0] = '\0';
    const char* path = std::getenv("QELVO_PROPERTIES");
    std::string content;
    if (path == nullptr || path[0] == '\0') return 0;
    const char* why = nullptr;
    if (!read_whole(path, content, &why)) {
        if (why != nullptr) report_refused(path, why);
        return 0;
    }

    const std::string_view wanted(name);
    int length = 0;
    std::string_view rest(content);
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);

        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim(line.substr(0, eq)) != wanted) continue;
        const std::string_view v = trim(line.substr(eq + 1));
        // Values the platform could not hold are not properties; an earlier line stays.
        if (v.size() >= PROP_VALUE_MAX || v.find('\0') != std::string_view::npos) continue;
        // A later line for the same name replaces an earlier one.
        if (!v.empty()) std::memcpy(value, v.data(), v.size());
        value[v.size()] = '\0';
        length = static_cast<int>(v.size());
    }
    return length;
}
