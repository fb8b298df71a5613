// Turning parcels into messages and back (wire_format.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <vector>

#include <android/binder_status.h>

#include "parcel_impl.h"
#include "process_state.h"
#include "socket_io.h"
#include "wire_format.h"

namespace qelvo::binder {

// Serialises `parcel` after `header` for process `peer`: a local binder is exported with a hold
// for `peer`; a proxy of a third process is first acquired for `peer` at its owner. The
// descriptors to attach go to *fds (borrowed from the parcel). Fails with the parcel's own
// limits or a forwarding failure.
binder_status_t encode_message(Header header, const AParcel* parcel, pid_t peer,
                               std::vector<uint8_t>* out, std::vector<int>* fds);

struct Decoded {
    Header header;
    std::span<const uint8_t> data;
    std::vector<ReceivedRef> refs;
};

// Checks a datagram's framing: magic, sizes that add up exactly, valid records, and the number
// of descriptors received. False for anything malformed.
bool parse_message(std::span<const uint8_t> bytes, size_t fds_received, Decoded* out);

// Fills `parcel` from a parsed message, taking the descriptors (each handed to its first reader)
// and turning references into binders. STATUS_BAD_VALUE for a reference to an object this process
// does not export. `sender` is the pid of the process the message came from (its credentials);
// a reference to an object of a third process is held from its owner for this process (an
// acquire message) before the parcel is handed on. 0 skips that (no live sender).
// The descriptors are moved out of *fds, which is left empty with its room kept.
binder_status_t build_parcel(const Decoded& message, std::vector<Fd>* fds, AParcel* parcel,
                             pid_t sender = 0);

}  // namespace qelvo::binder
