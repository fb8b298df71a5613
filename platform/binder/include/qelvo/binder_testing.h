// Test and fuzzing access to parcels, outside the NDK surface.
//
// Parcel layout of the references (docs/binder-host-transport.md): a binder is an int32 kind
// (0 null, 1 present) followed by an int32 index into the parcel's binder table; a descriptor is
// an int32 kind (0 null, 1 present) followed by an int32 index into its descriptor table. An
// incoming parcel made here holds the given descriptors in that table and no binders, exactly as
// a transaction's data arrives from another process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

namespace qelvo::binder_testing {

// A parcel positioned at 0 holding `bytes` and owning `fds`.
ndk::ScopedAParcel parcel_from_bytes(std::span<const uint8_t> bytes,
                                     std::vector<ndk::ScopedFileDescriptor> fds = {});

// The data bytes of a parcel (the whole of it, whatever its position).
std::vector<uint8_t> parcel_bytes(const AParcel* parcel);

// The descriptors a parcel holds, in table order; the parcel keeps owning them.
std::vector<int> parcel_fds(const AParcel* parcel);

// Number of binders in a parcel's table.
size_t parcel_binder_count(const AParcel* parcel);

}  // namespace qelvo::binder_testing
