/*
 * Resolves a profile name or path to a file, reads it with the scenario reader's size-bounded file
 * read, and parses it. A short name becomes FOLDER/NAME.json; anything else is taken as a path.
 */
#include "engine/profile/profile_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/profile/profile_parse.h"
#include "engine/scenario/scenario_file.h"

namespace qelvo::profile {
namespace {

bool is_name(std::string_view s) {
    const auto ok = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    };
    // '.' and '/' are not name characters, so "phone.json" or "./phone" is taken as a path, and a
    // name longer than 64 characters as well.
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), ok);
}

}  // namespace

std::string shipped_profile_folder() {
#if defined(__ANDROID__)
    return "/vendor/etc/qelvo/profiles";
#else
    std::error_code ec;
#if defined(QELVO_PROFILE_DIR)
    // A build from a source tree (the build system names it): its etc/profiles while it exists.
    if (std::filesystem::is_directory(QELVO_PROFILE_DIR, ec)) return QELVO_PROFILE_DIR;
#endif
    // On a host, the installed layout is found from the running program's own link; if that cannot
    // be read, a path relative to the working directory is returned.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "share/qelvo-sensors/profiles";
    return (exe.parent_path() / ".." / "share" / "qelvo-sensors" / "profiles").string();
#endif
}

std::string profile_path(std::string_view name_or_path, std::string_view folder) {
    if (!is_name(name_or_path)) return std::string(name_or_path);
    std::string path(folder);
    // A slash is added only when missing: folder "a/b" and "a/b/" both give "a/b/phone.json", and
    // an empty folder gives "phone.json".
    if (!path.empty() && path.back() != '/') path += '/';
    return path + std::string(name_or_path) + ".json";
}

Result<DeviceProfile> load_profile(std::string_view name_or_path, std::string_view folder) {
    if (name_or_path.empty()) return Error{"no profile named"};
    const std::string path = profile_path(name_or_path, folder);
    const Result<std::string> text = scenario::read_bounded_file(path, kMaxProfileBytes);
    if (!text) return text.error();
    Result<DeviceProfile> profile = parse_profile(*text);
    // Parse refusals are prefixed with the path; read errors are passed on as the reader gave
    // them.
    if (!profile) return profile.error().prefixed(path);
    return profile;
}

}  // namespace qelvo::profile
