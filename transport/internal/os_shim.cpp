/*
 * Wraps the Linux calls the transport needs: the futex wait and wake that the event flag sleeps
 * on, plus memfd creation, sealing, duplication, stat and mapping. Each wrapper turns the libc
 * convention of -1 with errno into a single negative return, reading errno right after the failing
 * call.
 */
#include "transport/internal/os_shim.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace qelvo::os {

namespace {

long futex(const void* word, int op, uint32_t val, const timespec* timeout) {
    // The last two arguments, a second address and a value, are ignored by FUTEX_WAIT and
    // FUTEX_WAKE.
    return ::syscall(SYS_futex, word, op, val, timeout, nullptr, 0);
}

}  // namespace

int futex_wake(const void* word, int count) {
    const long r = futex(word, FUTEX_WAKE, static_cast<uint32_t>(count), nullptr);
    return r < 0 ? -errno : static_cast<int>(r);
}

int futex_wait(const void* word, uint32_t expected, const timespec* relative) {
    return futex(word, FUTEX_WAIT, expected, relative) < 0 ? -errno : 0;
}

int memfd(const char* name, size_t size) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -errno;
    int r = 0;
    // ftruncate is retried on EINTR. Any other failure closes the new fd, so the caller only ever
    // gets a live fd or -errno.
    do {
        r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // errno is saved before close(), which may overwrite it.
        const int e = errno;
        ::close(fd);
        return -e;
    }
    return fd;
}

int seal_shrink(int fd) {
    const int added = ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) < 0 ? -errno : 0;
    // Adding fails on a file whose seals are sealed, which may hold F_SEAL_SHRINK already.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals >= 0 && (seals & F_SEAL_SHRINK) != 0) return 0;
    // The seal is neither added nor present: this returns the add's own error, or -EPERM when the
    // add reported success and yet the seal is absent.
    return added < 0 ? added : -EPERM;
}

int dup_cloexec(int fd) {
    const int r = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return r < 0 ? -errno : r;
}

int64_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) < 0) return -errno;
    return st.st_size;
}

bool same_file(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) < 0 || ::fstat(b, &sb) < 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void* map_shared(int fd, size_t length, int64_t offset) {
    void* p =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
    return p == MAP_FAILED ? nullptr : p;
}

int unmap(void* address, size_t length) { return ::munmap(address, length) < 0 ? -errno : 0; }

size_t page_size() {
    // A function-local static is initialised only once, and C++11 makes that initialisation
    // thread-safe.
    static const size_t size = static_cast<size_t>(::getpagesize());
    return size;
}

}  // namespace qelvo::os
