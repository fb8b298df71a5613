// The input layout of the binder_wire fuzzer and its seed maker:
//   byte 0:     how many descriptors arrive with the datagram, modulo 72 (so past the limit);
//   bytes 1-4:  the read plan, a little-endian uint32: eight 4-bit steps, lowest first, each
//               naming one parcel read (WireRead) applied to the decoded parcel in turn;
//   the rest:   the datagram, exactly as a socket would deliver it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvo::fuzz {

inline constexpr size_t kWirePrefix = 5;
inline constexpr size_t kWireMaxFds = 72;

enum WireRead : uint8_t {
    kReadInt32,
    kReadInt64,
    kReadString,
    kReadStatusHeader,
    kReadStrongBinder,
    kReadFd,
    kReadInt32Vector,
    kReadByteVector,
    kReadStringVector,
    kReadBoolVector,
    kReadCharArray,
    kReadFixedFloats,
    kReadDoubleVector,
    kReadParcelableArray,
    kSeekToInt32,  // reads an int32 and moves the position there
    kRewind,
};

// A plan from up to eight steps, first step first.
constexpr uint32_t wire_plan(std::initializer_list<WireRead> steps) {
    uint32_t plan = 0;
    int shift = 0;
    for (WireRead r : steps) {
        plan |= static_cast<uint32_t>(r) << shift;
        shift += 4;
    }
    return plan;
}

}  // namespace qelvo::fuzz
