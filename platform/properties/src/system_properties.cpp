// __system_property_get over the file named by QELVO_PROPERTIES.
#include <sys/system_properties.h>


#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qelvo/regular_file.h"

namespace {

// A property file is small: one over a MiB is refused whole, and so is anything that is not a
// regular file (a fifo, a folder, /dev/zero), which is opened without blocking and never read,
// so a start never waits on it and reads a bounded amount.
constexpr size_t kMaxFile = size_t{1} << 20;

std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Says once per process, on standard error, that the file at `path` is not used and why.
void report_refused(const char* path, const std::string& why) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    std::fprintf(stderr, "%s: QELVO_PROPERTIES %s: %s; every property reads as not set\n",
                 program_invocation_short_name, path, why.c_str());
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
    value[0] = '\0';
    const char* path = std::getenv("QELVO_PROPERTIES");
    if (path == nullptr || path[0] == '\0') return 0;
    // A missing file is the documented way of having no properties, and says nothing.
    const qelvo::RegularFile file = qelvo::read_regular_file(path, kMaxFile);
    if (!file.error.empty()) {
        if (!file.missing) report_refused(path, file.error);
        return 0;
    }
    const std::string& content = file.text;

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
