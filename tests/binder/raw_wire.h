// A client that speaks the binder wire by hand, for feeding a server what our runtime never
// sends. Messages are built field by field (wire_format.h), so a test can make any field lie.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>

#include "wire_format.h"

namespace qelvo::testing {

inline binder::Header wire_header(binder::MessageKind kind, uint64_t object, uint32_t code) {
    binder::Header h{};
    h.magic = binder::kMagic;
    h.kind = static_cast<uint16_t>(kind);
    h.code = code;
    h.object_id = object;
    return h;
}

// Header, then `data`, then `records`, exactly as given: the header's sizes are not fixed up.
inline std::vector<uint8_t> wire_frame(const binder::Header& h, std::span<const uint8_t> data = {},
                                       std::span<const uint8_t> records = {}) {
    std::vector<uint8_t> out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

// One binder record: the fixed head, then the endpoint name and the descriptor.
inline std::vector<uint8_t> wire_record(uint64_t object, const std::string& endpoint,
                                        const std::string& descriptor) {
    binder::RecordHead head{};
    head.object_id = object;
    head.endpoint_len = static_cast<uint16_t>(endpoint.size());
    head.descriptor_len = static_cast<uint16_t>(descriptor.size());
    std::vector<uint8_t> out(sizeof head);
    std::memcpy(out.data(), &head, sizeof head);
    out.insert(out.end(), endpoint.begin(), endpoint.end());
    out.insert(out.end(), descriptor.begin(), descriptor.end());
    return out;
}

// `n` fresh descriptors of /dev/null.
inline std::vector<ndk::ScopedFileDescriptor> null_fds(size_t n) {
    std::vector<ndk::ScopedFileDescriptor> fds;
    for (size_t i = 0; i < n; ++i) fds.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return fds;
}

class RawConnection {
  public:
    explicit RawConnection(const std::string& path)
        : fd_(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        connected_ = connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_.get(); }
    void close() { fd_.reset(); }

    // One datagram with `fds` attached; 0 or -errno.
    int send(std::span<const uint8_t> bytes, const std::vector<ndk::ScopedFileDescriptor>& fds = {},
             int flags = 0) {
        iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
        if (!fds.empty()) {
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            for (size_t i = 0; i < fds.size(); ++i) {
                int fd = fds[i].get();
                std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof fd);
            }
        }
        return sendmsg(fd_.get(), &msg, MSG_NOSIGNAL | flags) < 0 ? -errno : 0;
    }

    enum class Next { kReply, kHangUp, kTimeout };
    // Waits up to 5 s for the server's next datagram (its header into *h; descriptors it carries
    // are closed) or its hang-up.
    Next next(binder::Header* h) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return Next::kTimeout;
        std::vector<uint8_t> buf(binder::kMaxMessageBytes);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)];
        iovec iov{buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd_.get(), &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n >= 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::close(fd);
            }
        }
        if (n < static_cast<ssize_t>(sizeof *h)) return Next::kHangUp;
        std::memcpy(h, buf.data(), sizeof *h);
        return Next::kReply;
    }

  private:
    ndk::ScopedFileDescriptor fd_;
    bool connected_ = false;
};

}  // namespace qelvo::testing
