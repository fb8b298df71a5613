// The shared memory of a direct channel as its reader makes it: a memfd sealed against
// shrinking, mapped read-only here, offered to the service as a duplicate of its descriptor.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <android/binder_auto_utils.h>

#include <cstddef>
#include <optional>
#include <utility>

#include "android/hardware/sensors/ISensors.h"

namespace qelvo::sensorctl {

class DirectMemory {
  public:
    using SharedMemInfo = ::aidl::android::hardware::sensors::ISensors::SharedMemInfo;

    // Nullopt when the memory cannot be made, sized, sealed or mapped.
    static std::optional<DirectMemory> make(size_t bytes) {
        ::ndk::ScopedFileDescriptor fd(
            ::memfd_create("qelvo-direct", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (fd.get() < 0 || ::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0 ||
            ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
            return std::nullopt;
        }
        void* base = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd.get(), 0);
        if (base == MAP_FAILED) return std::nullopt;
        return DirectMemory(std::move(fd), base, bytes);
    }
    DirectMemory(DirectMemory&& o) noexcept
        : fd_(std::move(o.fd_)), base_(std::exchange(o.base_, nullptr)), bytes_(o.bytes_) {}
    DirectMemory& operator=(DirectMemory&&) = delete;
    ~DirectMemory() {
        if (base_ != nullptr) ::munmap(base_, bytes_);
    }

    const void* base() const { return base_; }
    size_t bytes() const { return bytes_; }
    // The offer to the service: a duplicate of the descriptor.
    SharedMemInfo info() const {
        SharedMemInfo mem;
        mem.type = SharedMemInfo::SharedMemType::ASHMEM;
        mem.format = SharedMemInfo::SharedMemFormat::SENSORS_EVENT;
        mem.size = static_cast<int32_t>(bytes_);
        mem.memoryHandle.fds.emplace_back(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
        return mem;
    }

  private:
    DirectMemory(::ndk::ScopedFileDescriptor fd, void* base, size_t bytes)
        : fd_(std::move(fd)), base_(base), bytes_(bytes) {}
    ::ndk::ScopedFileDescriptor fd_;
    void* base_;
    size_t bytes_;
};

}  // namespace qelvo::sensorctl
