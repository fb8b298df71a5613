// Parcel <-> message conversion.
#include "message_codec.h"

#include <cstring>

#include "remote.h"

namespace qelvo::binder {

namespace {

void append(std::vector<uint8_t>* out, const void* bytes, size_t n) {
    // resize + memcpy rather than insert: GCC 12 at -O3 warns falsely about the latter.
    size_t at = out->size();
    out->resize(at + n);
    // When n is 0 the memcpy is skipped, so the null pointer an empty vector may give is never
    // passed to it.
    if (n > 0) std::memcpy(out->data() + at, bytes, n);
}

}  // namespace

binder_status_t encode_message(Header header, const AParcel* parcel, pid_t peer,
                               std::vector<uint8_t>* out, std::vector<int>* fds) {
    out->clear();
    fds->clear();
    // The caller's header fields are kept, except magic and the three counts, which are always
    // recomputed here. A null parcel encodes as a bare header with zero counts.
    header.magic = kMagic;
    header.data_size = 0;
    header.binder_count = 0;
    header.fd_count = 0;
    if (parcel != nullptr) {
        header.data_size = static_cast<uint32_t>(parcel->data.size());
        header.binder_count = static_cast<uint32_t>(parcel->binders.size());
        header.fd_count = static_cast<uint32_t>(parcel->fds.size());
    }
    out->reserve(sizeof header + header.data_size);
    append(out, &header, sizeof header);
    if (parcel == nullptr) return STATUS_OK;
    append(out, parcel->data.data(), parcel->data.size());

    ProcessState& ps = ProcessState::get();
    // Each binder becomes a RecordHead followed by the endpoint name and the descriptor bytes, in
    // table order. parse_message then rebuilds refs at the same indices the parcel data refers to.
    for (const ndk::SpAIBinder& b : parcel->binders) {
        AIBinder* binder = b.get();
        RecordHead head{};
        std::string endpoint;
        std::string descriptor = binder->descriptor();
        head.stability = static_cast<uint32_t>(binder->stability.load());
        if (!binder->is_remote()) {
            // Exporting a local binder needs this process's own endpoint. Without one the encode
            // stops with STATUS_NO_INIT.
            if (!ps.ensure_serving()) return STATUS_NO_INIT;
            head.object_id = ps.export_for(static_cast<LocalBinder*>(binder), peer);
            endpoint = ps.endpoint_name();
        } else {
            auto* proxy = static_cast<ProxyBinder*>(binder);
            head.object_id = proxy->object_id;
            endpoint = proxy->remote->endpoint();
            // A reference to a third process's object: the receiver holds it from the owner
            // for itself (build_parcel there); an owner accepts holds only from the holder.
        }
        // The descriptor length must be within kMaxDescriptor before it is narrowed to uint16
        // below.
        if (descriptor.size() > kMaxDescriptor) return STATUS_BAD_VALUE;
        head.endpoint_len = static_cast<uint16_t>(endpoint.size());
        head.descriptor_len = static_cast<uint16_t>(descriptor.size());
        append(out, &head, sizeof head);
        append(out, endpoint.data(), endpoint.size());
        append(out, descriptor.data(), descriptor.size());
    }
    // Only the raw numbers are collected; the parcel keeps ownership, so the descriptors stay open
    // only while the parcel lives.
    for (const Fd& fd : parcel->fds) fds->push_back(fd.get());
    return STATUS_OK;
}

bool parse_message(std::span<const uint8_t> bytes, size_t fds_received, Decoded* out) {
    if (bytes.size() < sizeof(Header)) return false;
    // Copied with memcpy because the datagram bytes need not be aligned for Header.
    std::memcpy(&out->header, bytes.data(), sizeof(Header));
    const Header& h = out->header;
    if (h.magic != kMagic || h.fd_count != fds_received || h.fd_count > kMaxParcelFds ||
        h.binder_count > kMaxParcelBinders || h.data_size > kMaxParcelBytes) {
        return false;
    }
    size_t pos = sizeof(Header);
    // Each length is compared with the bytes left (size minus pos) rather than added to pos, so a
    // huge length cannot wrap the sum.
    if (h.data_size > bytes.size() - pos) return false;
    out->data = bytes.subspan(pos, h.data_size);
    pos += h.data_size;
    out->refs.clear();
    for (uint32_t i = 0; i < h.binder_count; ++i) {
        RecordHead head;
        if (sizeof head > bytes.size() - pos) return false;
        std::memcpy(&head, bytes.data() + pos, sizeof head);
        pos += sizeof head;
        if (head.endpoint_len > kMaxEndpointName || head.descriptor_len > kMaxDescriptor ||
            head.stability > static_cast<uint32_t>(Stability::kVintf) ||
            size_t{head.endpoint_len} + head.descriptor_len > bytes.size() - pos) {
            return false;
        }
        ReceivedRef ref;
        ref.object_id = head.object_id;
        ref.stability = static_cast<Stability>(head.stability);
        ref.endpoint.assign(reinterpret_cast<const char*>(bytes.data() + pos), head.endpoint_len);
        pos += head.endpoint_len;
        ref.descriptor.assign(reinterpret_cast<const char*>(bytes.data() + pos),
                              head.descriptor_len);
        pos += head.descriptor_len;
        if (!valid_endpoint_name(ref.endpoint)) return false;
        out->refs.push_back(std::move(ref));
    }
    // Bytes left over after the last record make the whole message invalid.
    return pos == bytes.size();
}

binder_status_t build_parcel(const Decoded& message, std::vector<Fd>* fds, AParcel* parcel,
                             pid_t sender) {
    // message.data only views the received buffer, so the bytes are copied into the parcel's own
    // vector.
    parcel->data.assign(message.data.begin(), message.data.end());
    parcel->pos = 0;
    // Element by element: both vectors keep their room for the next message.
    parcel->fds.clear();
    for (Fd& fd : *fds) parcel->fds.push_back(std::move(fd));
    fds->clear();
    // With this set, AParcel_readParcelFileDescriptor gives each descriptor away to the first read
    // instead of duplicating it.
    parcel->hand_over_fds = true;
    parcel->binders.clear();
    ProcessState& ps = ProcessState::get();
    for (const ReceivedRef& ref : message.refs) {
        ndk::SpAIBinder b = ps.binder_for(ref, sender);
        // On a reference that cannot be resolved, the binders already added stay in the parcel and
        // the caller gets STATUS_BAD_VALUE.
        if (b.get() == nullptr) return STATUS_BAD_VALUE;
        parcel->binders.push_back(std::move(b));
    }
    return STATUS_OK;
}

}  // namespace qelvo::binder
