// RAII owners for the binder NDK's handles.
//
// Each Scoped* type owns one handle and releases it in its destructor; all are move-only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace ndk {

// Owns one file descriptor; -1 means none. Closing is the owner's only duty: errors from
// close() are ignored here (callers that must report them close explicitly first).
class ScopedFileDescriptor {
public:
    ScopedFileDescriptor() = default;
    explicit ScopedFileDescriptor(int fd) : fd_(fd) {}
    ~ScopedFileDescriptor() { reset(); }

    ScopedFileDescriptor(ScopedFileDescriptor&& other) noexcept : fd_(other.release()) {}
    ScopedFileDescriptor& operator=(ScopedFileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ScopedFileDescriptor(const ScopedFileDescriptor&) = delete;
    ScopedFileDescriptor& operator=(const ScopedFileDescriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // A new owner of a duplicate (fcntl F_DUPFD_CLOEXEC); an empty owner when dup fails.
    ScopedFileDescriptor dup() const {
        return ScopedFileDescriptor(fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1);
    }

    bool operator==(const ScopedFileDescriptor& rhs) const { return fd_ == rhs.fd_; }
    bool operator!=(const ScopedFileDescriptor& rhs) const { return fd_ != rhs.fd_; }

private:
    int fd_ = -1;
};

}  // namespace ndk
