// Descriptor helpers for the gen tests: small memfds to pass around and file identity; the
// open set is tests/support/open_fds.h.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android/binder_auto_utils.h>

#include <filesystem>
#include <string>

#include "tests/support/open_fds.h"

namespace qelvo::testing {

// A memfd holding `content` and named after it.
inline ndk::ScopedFileDescriptor memfd_with(const std::string& content) {
    std::string name = "qelvo-test-" + content;
    ndk::ScopedFileDescriptor fd(memfd_create(name.c_str(), MFD_CLOEXEC));
    if (fd.get() >= 0 && !content.empty()) {
        (void)!pwrite(fd.get(), content.data(), content.size(), 0);
    }
    return fd;
}

// Whether two descriptors name the same open file.
inline bool same_file(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

inline bool is_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Whether any descriptor of this process still names the memfd made for `content`.
inline bool memfd_open(const std::string& content) {
    std::string name = "/memfd:qelvo-test-" + content + " ";
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(name, 0) == 0) return true;
    }
    return false;
}

}  // namespace qelvo::testing
