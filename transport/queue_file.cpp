/*
 * Creates a queue's memfd at the size queue_layout gives and hands out close-on-exec duplicates of
 * it for descriptors.
 */
#include "transport/queue_file.h"

#include <utility>

#include "transport/internal/os_shim.h"

namespace qelvo::fmq {

std::optional<QueueFile> QueueFile::create(const char* name, uint64_t capacity,
                                           uint64_t quantum) {
    const auto layout = queue_layout(capacity, quantum, os::page_size());
    // Refused sizes return before any file exists, so nothing is left to close.
    if (!layout) return std::nullopt;
    ::ndk::ScopedFileDescriptor fd(os::memfd(name, static_cast<size_t>(layout->file_size)));
    if (fd.get() < 0) return std::nullopt;
    // The private constructor takes ownership of the fd, and the QueueFile closes it.
    return QueueFile(std::move(fd), *layout);
}

int QueueFile::duplicate_fd() const {
    const int copy = os::dup_cloexec(fd_.get());
    return copy >= 0 ? copy : -1;
}

}  // namespace qelvo::fmq
