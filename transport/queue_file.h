// A fresh synchronized fast message queue as the reading side makes it: one zeroed memfd laid
// out as queue_layout.h draws it, handed to a writer by descriptor. The framework role makes its
// event and wake-lock queues this way; it needs no Linux call of its own.
//
// Move-only; the destructor closes the file (mappings and descriptors made from it stay valid).
// Any thread; one object is not shared between threads without a lock.
#pragma once

#include <android/binder_auto_utils.h>

#include <cstdint>
#include <optional>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "transport/queue_layout.h"

namespace qelvo::fmq {

class QueueFile {
  public:
    // A zeroed file for `capacity` slots of `quantum` bytes named `name` (for /proc only), or
    // nullopt when the layout refuses the sizes (0, or larger than a writer accepts) or the
    // memfd cannot be made.
    static std::optional<QueueFile> create(const char* name, uint64_t capacity, uint64_t quantum);

    // A descriptor of the whole queue for elements of type T (sizeof(T) must be the quantum),
    // whose fd is a close-on-exec duplicate owned by the descriptor (-1 if the dup fails).
    template <typename T>
    ::aidl::android::hardware::common::fmq::MQDescriptor<
        T, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>
    descriptor() const {
        ::aidl::android::hardware::common::fmq::MQDescriptor<
            T, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>
            d;
        d.grantors = layout_.grantors();
        d.handle.fds.emplace_back(duplicate_fd());
        d.quantum = static_cast<int32_t>(layout_.quantum);
        d.flags = kSynchronizedReadWriteFlags;
        return d;
    }

    const QueueLayout& layout() const { return layout_; }

  private:
    QueueFile(::ndk::ScopedFileDescriptor fd, QueueLayout layout)
        : fd_(std::move(fd)), layout_(layout) {}
    int duplicate_fd() const;  // a close-on-exec duplicate of fd_, or -1

    ::ndk::ScopedFileDescriptor fd_;
    QueueLayout layout_;
};

}  // namespace qelvo::fmq
