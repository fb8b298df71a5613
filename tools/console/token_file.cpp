/*
 * Writes the run's token into a newly created file and keeps its path with the device and inode it
 * was created as. create() opens exclusively, records the identity with fstat, then sets the mode
 * and writes. Removal happens on failure, on move-assignment and on destruction, but only while
 * the path still names that same file.
 */
#include "tools/console/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qelvo::console {

namespace {

// Closes the descriptor on every path out of create().
class Fd {
  public:
    // Owns the descriptor; a negative value, as from a failed open, is never closed.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string failure(const std::string& path, const char* what, int err) {
    return path + ": " + what + ": " + std::strerror(err);
}

}  // namespace

std::optional<TokenFile> TokenFile::create(const std::string& path, const std::string& token,
                                           std::string* error) {
    // O_EXCL: never reuse a file another process may already hold open; O_NOFOLLOW besides,
    // so even a final symlink is not followed.
    const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // EEXIST gets its own message because an existing path is refused on purpose rather than
    // failing by accident.
    if (fd.get() < 0) {
        const int err = errno;
        *error = err == EEXIST ? path + ": already exists (refused: the token goes into a new file)"
                               : failure(path, "cannot create", err);
        return std::nullopt;
    }
    struct stat st = {};
    // No TokenFile exists yet to clean up, so the file just created is unlinked here directly.
    if (::fstat(fd.get(), &st) != 0) {
        *error = failure(path, "cannot stat", errno);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    // From here on, each early return destroys this object, and its remove() unlinks the file.
    TokenFile file(path, st.st_dev, st.st_ino);  // removes it on any failure below
    // The umask may only have narrowed 0600; set it exactly.
    if (::fchmod(fd.get(), 0600) != 0) {
        *error = failure(path, "cannot set mode 0600", errno);
        return std::nullopt;
    }
    const std::string text = token + "\n";
    // Loops because write may store only part of the text; EINTR retries, and a zero return is
    // reported as EIO so the loop cannot spin.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = failure(path, "cannot write", n < 0 ? errno : EIO);
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    // Moving into the optional leaves this local with an empty path, so its destructor unlinks
    // nothing.
    return file;
}

// The moved-from object gets an empty path, which makes its remove() do nothing.
TokenFile::TokenFile(TokenFile&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), dev_(other.dev_), ino_(other.ino_) {}

TokenFile& TokenFile::operator=(TokenFile&& other) noexcept {
    if (this != &other) {
        // Drops the file this object already owns before taking the other's.
        remove();
        path_ = std::exchange(other.path_, std::string());
        dev_ = other.dev_;
        ino_ = other.ino_;
    }
    return *this;
}

TokenFile::~TokenFile() { remove(); }

void TokenFile::remove() {
    if (path_.empty()) return;
    struct stat st = {};
    // lstat, not stat, so a symlink put in its place is not followed. The device and inode must
    // match what create() saw, so a different file now at the path is left alone.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
        ::unlink(path_.c_str());
    }
    // Cleared either way, so a second remove() or the destructor after a move does nothing.
    path_.clear();
}

}  // namespace qelvo::console
