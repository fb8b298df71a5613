// The open descriptors of a process, read from /proc: for tests that check a failure path or a
// departed peer leaves no descriptor behind.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <set>
#include <string>

namespace qelvo::testing {

// The names of `pid`'s open descriptors (this process's by default), leaving out the one the
// listing itself holds; empty when /proc cannot be read.
inline std::set<std::string> open_fds(pid_t pid = ::getpid()) {
    std::set<std::string> fds;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return fds;
    const std::string own = pid == ::getpid() ? std::to_string(::dirfd(dir)) : std::string();
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != own) fds.insert(name);
    }
    ::closedir(dir);
    return fds;
}

// How many descriptors `pid` has open, or -1 when /proc cannot be read (it is gone).
inline int open_fd_count(pid_t pid) {
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    ::closedir(dir);
    return static_cast<int>(open_fds(pid).size());
}

}  // namespace qelvo::testing
