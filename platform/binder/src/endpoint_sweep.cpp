/*
 * Removes stale endpoint sockets from a binder folder. Each directory entry goes through a chain
 * of checks and stops at the first one that fails: the name must parse as an endpoint with a pid,
 * lstat must show a socket owned by the effective uid, and a non-blocking connect must be refused.
 * Last, either the file's mtime is more than kQuietSeconds old or kill(pid, 0) reports ESRCH. The
 * cheap name parse comes first, so the syscalls run only for names of the endpoint form, and each
 * call reads at most kMaxEntries entries.
 */
#include "endpoint_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <optional>

namespace qelvo::binder {
namespace {

// The pid of an endpoint name "p<pid>-<8 hex digits>", or nullopt for any other name.
std::optional<pid_t> endpoint_pid(const char* name) {
    if (name[0] != 'p') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(name + 1, &end, 10);
    // The name is rejected when no digits follow 'p', when strtol sets errno (overflow), when the
    // pid is zero or less or above 0x3fffffff, or when the character after the digits is not '-'.
    // For example, "p123-…" gives pid 123 with end on the '-'.
    if (end == name + 1 || errno != 0 || pid <= 0 || pid > 0x3fffffff || *end != '-') {
        return std::nullopt;
    }
    const char* hex = end + 1;
    for (int i = 0; i < 8; ++i) {
        const char c = hex[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    // A short name fails inside the loop, because its NUL is not a hex digit, so hex[8] is read
    // only once eight digits are present. A ninth character or an uppercase digit also fails.
    if (hex[8] != '\0') return std::nullopt;
    return static_cast<pid_t>(pid);
}

// True when a connection to `path` is refused: no socket listens there.
bool nobody_listens(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that cannot fit in sun_path together with its NUL counts as listened to, so it is
    // never removed.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking: a live listener with a full backlog answers EAGAIN at once and is kept.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    // Only ECONNREFUSED counts. ENOENT, EAGAIN, EACCES or a successful connect all keep the file.
    const bool refused = r != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

void sweep_dead_endpoints(const std::string& dir) {
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return;
    const uid_t me = ::geteuid();
    const time_t now = ::time(nullptr);
    int seen = 0;
    while (const dirent* e = ::readdir(d.get())) {
        // The count includes ".", ".." and every name that does not match, not just endpoints.
        if (++seen > kMaxEntries) break;
        const std::optional<pid_t> pid = endpoint_pid(e->d_name);
        if (!pid) continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != me) continue;
        if (!nobody_listens(path)) continue;
        // The age test runs only after the connection was refused. For example, with kQuietSeconds
        // 10, a file 11 s old goes whatever its pid, while a 3 s old one goes only when its pid no
        // longer exists.
        const bool old = now - st.st_mtime > kQuietSeconds;
        if (old || process_gone(*pid)) ::unlink(path.c_str());
    }
}

}  // namespace qelvo::binder
