// The input layout shared by the gen fuzzers and their seed generator:
//   byte 0: selector (the transaction code, or which record to decode);
//   byte 1: descriptor mask: bit 0 a memfd, bit 1 a pipe's read end, bit 2 its write end,
//           bit 3 /dev/null, bit 4 a second reference to the memfd; they fill the parcel's
//           descriptor table in that order; bit 5 makes the memfd without MFD_ALLOW_SEALING
//           (a file that cannot be sealed against shrinking, which a queue must refuse);
//   the rest: the parcel's data.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <android/binder_auto_utils.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qelvo::fuzz {

// Byte 0 of a parcelables input, modulo kRecordKinds: the record to decode.
enum RecordKind : uint8_t {
    kSensorInfo,
    kEvent,
    kEventPayload,
    kAdditionalInfo,
    kAdditionalInfoPayload,
    kDynamicSensorInfo,
    kGrantorDescriptor,
    kNativeHandle,
    kEventQueueDescriptor,
    kWakeLockQueueDescriptor,
    kSharedMemInfo,
    kSensorInfoList,
    kRecordKinds,
};

struct FuzzInput {
    uint8_t selector = 0;
    std::vector<ndk::ScopedFileDescriptor> fds;
    std::span<const uint8_t> data;
};

inline FuzzInput split_input(const uint8_t* bytes, size_t size) {
    FuzzInput in;
    if (size < 2) return in;
    in.selector = bytes[0];
    uint8_t mask = bytes[1];
    in.data = std::span<const uint8_t>(bytes + 2, size - 2);
    ndk::ScopedFileDescriptor mem;
    if (mask & 0x11) {
        const unsigned sealing = (mask & 0x20) ? 0u : MFD_ALLOW_SEALING;
        mem.reset(memfd_create("fuzz", MFD_CLOEXEC | sealing));
        if (mem.get() >= 0) (void)!ftruncate(mem.get(), 4096);
    }
    if (mask & 0x01) in.fds.push_back(mem.dup());
    if (mask & 0x06) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            ndk::ScopedFileDescriptor r(p[0]);
            ndk::ScopedFileDescriptor w(p[1]);
            if (mask & 0x02) in.fds.push_back(std::move(r));
            if (mask & 0x04) in.fds.push_back(std::move(w));
        }
    }
    if (mask & 0x08) in.fds.emplace_back(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (mask & 0x10) in.fds.push_back(std::move(mem));
    return in;
}

}  // namespace qelvo::fuzz
