// __system_property_get over the file named by QELVO_PROPERTIES.
#include <sys/system_properties.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// A property file is small; only its first MiB is read, so a huge or endless file (a fifo,
// /dev/zero) costs bounded memory and time. Past the cap only complete lines count.
constexpr size_t kMaxFile = size_t{1} << 20;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// The file's content up to the cap, with a final partial line dropped when the cap cut it.
bool read_capped(const char* path, std::string& out) {
    // "e": O_CLOEXEC, so no exec'd child inherits the descriptor.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "re"));
    if (!file) return false;
    out.resize(kMaxFile + 1);
    size_t got = 0;
    while (got < out.size()) {
        const size_t n = std::fread(out.data() + got, 1, out.size() - got, file.get());
        if (n == 0) break;
        got += n;
    }
    if (std::ferror(file.get())) return false;
    out.resize(got);
    if (got > kMaxFile) out.resize(out.rfind('\n', kMaxFile - 1) + 1);  // npos + 1 == 0
    return true;
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
    value[0] = '\0';
    const char* path = std::getenv("QELVO_PROPERTIES");
    std::string content;
    if (path == nullptr || path[0] == '\0' || !read_capped(path, content)) return 0;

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
