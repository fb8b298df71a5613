// Helpers shared by the event-transport tests: a shared-memory file with a queue layout of
// the test's choosing, descriptors over it, self-checking events and the process's fds.
#pragma once

#include <android/binder_auto_utils.h>
#include <dirent.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/Event.h"
#include "tests/support/open_fds.h"
#include "transport/internal/os_shim.h"

namespace qelvo::testing {

using ::aidl::android::hardware::common::fmq::GrantorDescriptor;
using ::aidl::android::hardware::sensors::Event;
using EventDescriptor = ::aidl::android::hardware::common::fmq::MQDescriptor<
    Event, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

constexpr int64_t kSlot = sizeof(Event);

// Every byte of event `seq` is a function of seq, so a torn, shifted or stale record shows.
inline Event make_event(uint64_t seq) {
    unsigned char bytes[sizeof(Event)];
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        bytes[i] = static_cast<unsigned char>(seq * 131 + i * 7 + (seq >> 8) + 1);
    }
    std::memcpy(bytes, &seq, sizeof(seq));
    Event e;
    std::memcpy(static_cast<void*>(&e), bytes, sizeof(e));
    return e;
}

inline bool same_bytes(const void* slot, const Event& expected) {
    return std::memcmp(slot, &expected, sizeof(Event)) == 0;
}


// Lines of /proc/self/maps that map a memfd called `name`.
inline size_t mappings_of(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("memfd:" + name) != std::string::npos) ++n;
    }
    return n;
}

// A memfd of `size` bytes, mapped here too so a test can set and read counters directly.
class SharedFile {
  public:
    static constexpr const char* kName = "qelvo-test-queue";

    explicit SharedFile(size_t size) : fd_(os::memfd(kName, size)), size_(size) {
        if (fd_.get() >= 0) base_ = static_cast<uint8_t*>(os::map_shared(fd_.get(), size, 0));
    }
    ~SharedFile() {
        if (base_ != nullptr) os::unmap(base_, size_);
    }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    bool ok() const { return base_ != nullptr; }
    int fd() const { return fd_.get(); }
    uint8_t* at(size_t offset) const { return base_ + offset; }
    std::atomic<uint64_t>& u64(size_t offset) const {
        return *reinterpret_cast<std::atomic<uint64_t>*>(base_ + offset);
    }
    std::atomic<uint32_t>& u32(size_t offset) const {
        return *reinterpret_cast<std::atomic<uint32_t>*>(base_ + offset);
    }

    // A descriptor over this file whose fds are duplicates the descriptor owns.
    EventDescriptor descriptor(std::vector<GrantorDescriptor> grantors, int32_t quantum = kSlot,
                               int32_t flags = 1, size_t fd_count = 1) const {
        EventDescriptor d;
        d.grantors = std::move(grantors);
        for (size_t i = 0; i < fd_count; ++i) d.handle.fds.push_back(fd_.dup());
        d.quantum = quantum;
        d.flags = flags;
        return d;
    }

  private:
    ::ndk::ScopedFileDescriptor fd_;
    size_t size_;
    uint8_t* base_ = nullptr;
};

}  // namespace qelvo::testing
