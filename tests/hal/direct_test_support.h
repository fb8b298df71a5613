// Direct channel helpers for hal tests: a memfd made as a framework would offer it (sealed or
// not), the SharedMemInfo wrapping a duplicate of it, and a reader of the ring it maps.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <android/binder_auto_utils.h>
#include <gtest/gtest.h>

#include "android/hardware/sensors/ISensors.h"
#include "transport/direct_record.h"

namespace qelvo::testing {

using SharedMemInfo = ::aidl::android::hardware::sensors::ISensors::SharedMemInfo;

// A memfd of `bytes` (sealed against shrinking when `sealed`), mapped read-only for the test.
class DirectMemory {
  public:
    explicit DirectMemory(size_t bytes, bool sealed = true) : bytes_(bytes) {
        fd_.reset(::memfd_create("direct-test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        EXPECT_GE(fd_.get(), 0);
        EXPECT_EQ(::ftruncate(fd_.get(), static_cast<off_t>(bytes)), 0);
        if (sealed) {
            EXPECT_EQ(::fcntl(fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
        }
        base_ = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd_.get(), 0);
        EXPECT_NE(base_, MAP_FAILED);
    }
    ~DirectMemory() {
        if (base_ != MAP_FAILED) ::munmap(base_, bytes_);
    }
    DirectMemory(const DirectMemory&) = delete;
    DirectMemory& operator=(const DirectMemory&) = delete;

    int fd() const { return fd_.get(); }

    // The offer: type ASHMEM, format SENSORS_EVENT, `size` (the memory's by default).
    SharedMemInfo info() const { return info_of(fd_.get(), static_cast<int32_t>(bytes_)); }
    SharedMemInfo info(int32_t size) const { return info_of(fd_.get(), size); }

    static SharedMemInfo info_of(int fd, int32_t size) {
        SharedMemInfo mem;
        mem.type = SharedMemInfo::SharedMemType::ASHMEM;
        mem.format = SharedMemInfo::SharedMemFormat::SENSORS_EVENT;
        mem.size = size;
        if (fd >= 0) mem.memoryHandle.fds.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        return mem;
    }

    // The record in slot `k` as it is now.
    DirectRecord record(size_t k) const {
        DirectRecord r;
        std::memcpy(&r, static_cast<const char*>(base_) + k * kDirectRecordSize, sizeof r);
        return r;
    }
    // Every slot's record, in slot order.
    std::vector<DirectRecord> records() const {
        std::vector<DirectRecord> out;
        for (size_t k = 0; k < bytes_ / kDirectRecordSize; ++k) out.push_back(record(k));
        return out;
    }
    // The highest counter in the ring: records written so far.
    uint32_t written() const {
        uint32_t most = 0;
        for (const DirectRecord& r : records()) most = std::max(most, r.atomic_counter);
        return most;
    }

  private:
    size_t bytes_;
    ::ndk::ScopedFileDescriptor fd_;
    void* base_ = MAP_FAILED;
};

}  // namespace qelvo::testing
