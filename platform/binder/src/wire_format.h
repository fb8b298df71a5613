// One message on a binder socket (SOCK_SEQPACKET: one datagram, its descriptors in the same
// sendmsg as SCM_RIGHTS). Layout, all little-endian:
//
//   Header (40 bytes) | parcel data (data_size bytes) | binder_count BinderRecord entries
//
// A BinderRecord is a fixed 16-byte head (object id, stability, endpoint length, descriptor
// length) followed by the endpoint name and the interface descriptor bytes. The descriptors of
// the parcel travel as SCM_RIGHTS in table order; fd_count must equal the number received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "parcel_impl.h"

namespace qelvo::binder {

inline constexpr uint32_t kMagic = 0x31524251;  // "QBR1"

enum class MessageKind : uint16_t {
    kTransaction = 1,  // code = transaction code, flags = FLAG_ONEWAY or 0, object_id = target
    kReply = 2,        // code = the transaction's status; the data is the reply parcel
    kRelease = 3,      // object_id released `arg` times by the sender; no reply
    kAcquire = 4,      // hold object_id on behalf of process `arg`; answered by a kReply
};

struct Header {
    uint32_t magic;
    uint16_t kind;
    uint16_t flags;
    uint32_t code;
    uint32_t data_size;
    uint32_t binder_count;
    uint32_t fd_count;
    uint64_t object_id;
    uint64_t arg;
};
static_assert(sizeof(Header) == 40 && std::is_trivially_copyable_v<Header>);

struct RecordHead {
    uint64_t object_id;
    uint32_t stability;
    uint16_t endpoint_len;
    uint16_t descriptor_len;
};
static_assert(sizeof(RecordHead) == 16 && std::is_trivially_copyable_v<RecordHead>);

inline constexpr size_t kMaxEndpointName = 64;
inline constexpr size_t kMaxDescriptor = 256;
inline constexpr size_t kMaxMessageBytes =
    sizeof(Header) + kMaxParcelBytes +
    kMaxParcelBinders * (sizeof(RecordHead) + kMaxEndpointName + kMaxDescriptor);

// The object id of the context object (the service manager) at the well-known endpoint.
inline constexpr uint64_t kContextObjectId = 1;

// Endpoint names become file names in the binder folder: letters, digits, '-', '_' only.
bool valid_endpoint_name(const std::string& name);

}  // namespace qelvo::binder
