// Test access to parcels.
#include "qelvo/binder_testing.h"

#include "parcel_impl.h"

namespace qelvo::binder_testing {

// Builds a parcel holding a copy of `bytes` and taking ownership of `fds`.
ndk::ScopedAParcel parcel_from_bytes(std::span<const uint8_t> bytes,
                                     std::vector<ndk::ScopedFileDescriptor> fds) {
    ndk::ScopedAParcel p(AParcel_create());
    p.get()->data.assign(bytes.begin(), bytes.end());
    p.get()->fds = std::move(fds);
    return p;
}

std::vector<uint8_t> parcel_bytes(const AParcel* parcel) { return parcel->data; }

// The numbers stay owned by the parcel and close with it, so a caller must not close them.
std::vector<int> parcel_fds(const AParcel* parcel) {
    std::vector<int> out;
    for (const auto& fd : parcel->fds) out.push_back(fd.get());
    return out;
}

size_t parcel_binder_count(const AParcel* parcel) { return parcel->binders.size(); }

}  // namespace qelvo::binder_testing
