// Byte-level reads and writes shared by the parcel coders.
#pragma once

#include <cstddef>

#include <android/binder_status.h>

#include "parcel_impl.h"

namespace qelvo::binder {

constexpr size_t pad4(size_t n) { return (n + 3) & ~size_t{3}; }

inline size_t remaining(const AParcel* p) {
    return p->pos < p->data.size() ? p->data.size() - p->pos : 0;
}

// Writes n bytes at the position, zero-padded to 4, growing the data; STATUS_NO_MEMORY past
// kMaxParcelBytes.
binder_status_t write_bytes(AParcel* p, const void* bytes, size_t n);
// Reads n bytes and skips their padding; STATUS_NOT_ENOUGH_DATA (position unchanged) when short.
binder_status_t read_bytes(const AParcel* p, void* bytes, size_t n);

}  // namespace qelvo::binder
