/*
 * Reads a small file whole into a string without waiting on what the path names. The non-blocking
 * open keeps a fifo from waiting for a writer, and fstat refuses anything but a regular file
 * before a byte is read. The size bound is checked against fstat and again against the bytes
 * actually read.
 */
#include "qelvo/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qelvo {
namespace {

// Closes the descriptor on every return path; copying is deleted, so it is never closed twice.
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

// A whole number of mebibytes is named in MiB, anything else in KiB rounded down: 2097152 gives "2
// MiB", 65536 gives "64 KiB".
std::string too_large(size_t max_bytes) {
    return max_bytes % (size_t{1} << 20) == 0
               ? "larger than " + std::to_string(max_bytes >> 20) + " MiB"
               : "larger than " + std::to_string(max_bytes >> 10) + " KiB";
}

RegularFile refused(std::string why) {
    RegularFile file;
    file.error = std::move(why);
    return file;
}

}  // namespace

RegularFile read_regular_file(const char* path, size_t max_bytes) {
    const Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        RegularFile file = refused(std::strerror(errno));
        file.missing = errno == ENOENT;
        return file;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refused("not a regular file");
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
        return refused(too_large(max_bytes));
    }
    // Sized by the file, grown up to one byte past the bound: it may grow while it is read.
    RegularFile file;
    file.text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // With max_bytes 100 and an fstat size of 10, after 10 bytes the buffer grows to min(101,
    // 4106) = 101; end of file there keeps 10 bytes, but a file grown to 101 bytes fills the
    // buffer and is refused.
    while (true) {
        if (got == file.text.size()) {
            if (got > max_bytes) return refused(too_large(max_bytes));
            file.text.resize(std::min(max_bytes + 1, got + 4096));
        }
        const ssize_t n = ::read(fd.get(), file.text.data() + got, file.text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refused(std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > max_bytes) return refused(too_large(max_bytes));
    file.text.resize(got);
    return file;
}

}  // namespace qelvo
