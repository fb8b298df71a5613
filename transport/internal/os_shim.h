// The Linux calls of the event transport, wrapped once.
//
// Every call returns 0 or a non-negative result on success and -errno on failure; none
// throws. Futex calls use the shared forms (no FUTEX_PRIVATE_FLAG) because the word lives in
// memory shared with another process. futex_wait does not loop on EINTR: its callers decide.
// Every descriptor it makes is close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace qelvo::os {

// FUTEX_WAKE on `word` for up to `count` sleepers; the number woken or -errno.
int futex_wake(const void* word, int count);

// FUTEX_WAIT on `word` while it holds `expected`; `relative` null means no time limit.
// 0 after a wake, -EAGAIN when the word no longer held `expected`, -EINTR, -ETIMEDOUT.
int futex_wait(const void* word, uint32_t expected, const timespec* relative);

// An anonymous shared-memory file of `size` bytes (memfd, sealable); its fd or -errno.
int memfd(const char* name, size_t size);

// Forbids shrinking the memfd, so a mapping of it can never run past its end. 0 once the file
// holds F_SEAL_SHRINK (added now or before); -EINVAL for a file that is not a memfd, -EPERM for
// one made without MFD_ALLOW_SEALING or sealed against new seals without F_SEAL_SHRINK.
int seal_shrink(int fd);

// A close-on-exec duplicate of `fd`, or -errno.
int dup_cloexec(int fd);

// The size of the file behind `fd` in bytes, or -errno.
int64_t file_size(int fd);

// True when `a` and `b` are open on the same file (device and inode); false if either fstat
// fails.
bool same_file(int a, int b);

// mmap(nullptr, length, read|write, MAP_SHARED, fd, offset): the address or nullptr.
void* map_shared(int fd, size_t length, int64_t offset);

// munmap; 0 or -errno.
int unmap(void* address, size_t length);

// getpagesize(), read once per process.
size_t page_size();

}  // namespace qelvo::os
