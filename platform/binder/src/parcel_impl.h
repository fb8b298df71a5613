// The parcel object behind AParcel*, shared by the parcel coders and the transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <android/binder_auto_utils.h>

namespace qelvo::binder {

// Largest data part of a parcel and most descriptors and binders one may carry; together they
// keep any message within one socket datagram (wire_format.h).
inline constexpr size_t kMaxParcelBytes = 128 * 1024;
inline constexpr size_t kMaxParcelFds = 64;
inline constexpr size_t kMaxParcelBinders = 64;

// Reference kinds in the data: an int32 kind followed by an int32 table index.
inline constexpr int32_t kRefNull = 0;
inline constexpr int32_t kRefPresent = 1;

}  // namespace qelvo::binder

// One thread at a time. Reads are const in the C API, so the position and the descriptor table
// are mutable.
struct AParcel {
    std::vector<uint8_t> data;
    mutable size_t pos = 0;
    mutable std::vector<ndk::ScopedFileDescriptor> fds;
    std::vector<ndk::SpAIBinder> binders;
    // Set on a parcel made from a received message: each descriptor the kernel installed for it
    // is handed to its first reader instead of duplicated (saving a dup and a close per
    // descriptor); reading the same one again fails with STATUS_BAD_VALUE.
    bool hand_over_fds = false;
};
