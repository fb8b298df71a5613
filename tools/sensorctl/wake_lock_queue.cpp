#include "tools/sensorctl/wake_lock_queue.h"

#include <utility>

#include "transport/os_shim.h"

namespace qelvo::sensorctl {

namespace {

using ::aidl::android::hardware::common::fmq::GrantorDescriptor;

constexpr int32_t kSlot = sizeof(int32_t);
constexpr int64_t kCounter = 8;
constexpr int64_t kFlag = 4;
constexpr int32_t kSynchronizedReadWrite = 1;

}  // namespace

std::optional<WakeLockQueue> WakeLockQueue::create(uint32_t capacity) {
    if (capacity == 0 || capacity > (1u << 20)) return std::nullopt;
    const size_t size = 2 * kCounter + size_t{capacity} * kSlot + kFlag + 4;
    ::ndk::ScopedFileDescriptor fd(os::memfd("qelvo-wake-lock-queue", size));
    if (fd.get() < 0) return std::nullopt;
    return WakeLockQueue(std::move(fd), capacity);
}

WakeLockQueue::Descriptor WakeLockQueue::descriptor() const {
    const int64_t data = int64_t{capacity_} * kSlot;
    const int32_t flag_offset = static_cast<int32_t>((2 * kCounter + data + 7) & ~int64_t{7});
    Descriptor d;
    d.grantors = {GrantorDescriptor{0, 0, kCounter}, GrantorDescriptor{0, 8, kCounter},
                  GrantorDescriptor{0, 16, data}, GrantorDescriptor{0, flag_offset, kFlag}};
    const int copy = os::dup_cloexec(fd_.get());
    d.handle.fds.emplace_back(copy >= 0 ? copy : -1);
    d.quantum = kSlot;
    d.flags = kSynchronizedReadWrite;
    return d;
}

}  // namespace qelvo::sensorctl
