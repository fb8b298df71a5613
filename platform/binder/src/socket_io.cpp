// sendmsg/recvmsg with SCM_RIGHTS, connect and SO_PEERCRED for binder sockets.
#include "socket_io.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "parcel_impl.h"
#include "wire_format.h"

namespace qelvo::binder {

// Sends one SEQPACKET datagram with the descriptors as a single SCM_RIGHTS block. MSG_NOSIGNAL
// turns a closed peer into -EPIPE instead of SIGPIPE, and a sent count other than bytes.size() is
// reported as -EMSGSIZE.
int send_message(int socket, std::span<const uint8_t> bytes, std::span<const int> fds) {
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Sized for kMaxParcelFds, so one stack buffer serves any accepted count; msg_controllen below
    // claims only the room the actual count needs, e.g. three descriptors give CMSG_SPACE(12).
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxParcelFds)];
    if (!fds.empty()) {
        if (fds.size() > kMaxParcelFds) return -EINVAL;
        size_t len = sizeof(int) * fds.size();
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(len);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(len);
        std::memcpy(CMSG_DATA(c), fds.data(), len);
    }
    while (true) {
        ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n) == bytes.size() ? 0 : -EMSGSIZE;
        if (errno != EINTR) return -errno;
    }
}

RecvBuffer::RecvBuffer() : data_(std::make_unique_for_overwrite<uint8_t[]>(kMaxMessageBytes)) {}

// Clears *fds and the buffer's size first, so a failed call never leaves the previous message
// visible; MSG_CMSG_CLOEXEC marks each descriptor close-on-exec as it arrives.
RecvResult recv_message(int socket, RecvBuffer* buffer, std::vector<Fd>* fds) {
    fds->clear();
    buffer->size_ = 0;
    iovec iov{buffer->data_.get(), kMaxMessageBytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxParcelFds)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return RecvResult::kError;
    // Take ownership of every descriptor first, so that any failure below closes them.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The payload length divided by the int size: a cmsg_len of CMSG_LEN(12) gives three
        // descriptors. Each is read with memcpy, so no aligned int access into the control buffer
        // is assumed.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds->emplace_back(fd);
        }
    }
    buffer->size_ = static_cast<size_t>(n);
    // A truncated datagram or descriptor list is refused, and the descriptors already taken close
    // with *fds.
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return RecvResult::kMalformed;
    // A zero-length read with no descriptors is the peer's end of stream; descriptors without any
    // bytes cannot form a message.
    if (n == 0) return fds->empty() ? RecvResult::kClosed : RecvResult::kMalformed;
    return RecvResult::kOk;
}

// pid and uid are written before the verdict, so a caller can also report a peer it refuses.
bool peer_allowed(int socket, pid_t* pid, uid_t* uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *pid = cred.pid;
    *uid = cred.uid;
    return cred.uid == ::geteuid() || cred.uid == 0;
}

int connect_endpoint(const std::string& path, Fd* out, pid_t* peer_pid) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating byte must also fit in sun_path, so a path as long as sun_path is refused;
    // any early return below closes s.
    if (path.size() >= sizeof addr.sun_path) return -ENAMETOOLONG;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    Fd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (s.get() < 0) return -errno;
    // A Unix-domain connect waits while the listener's backlog is full, for as long as the
    // send timeout allows: bounded here, so an endpoint that never accepts cannot hold the
    // caller. The timeout is cleared again for the connection's sends.
    const timeval bound{kConnectTimeoutSeconds, 0};
    if (::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) return -errno;
    int r;
    do {
        r = ::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    // A connect still waiting when the send timeout ends fails with EAGAIN or EINPROGRESS; both
    // are reported as -ETIMEDOUT.
    if (r != 0) return errno == EAGAIN || errno == EINPROGRESS ? -ETIMEDOUT : -errno;
    const timeval none{0, 0};
    if (::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0) return -errno;
    uid_t uid = 0;
    if (!peer_allowed(s.get(), peer_pid, &uid)) return -EPERM;
    *out = std::move(s);
    return 0;
}

// Compares ASCII ranges directly, not the locale's character classes: "svc_1" passes, while "a/b",
// "a.b", the empty name and any name longer than kMaxEndpointName fail.
bool valid_endpoint_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxEndpointName) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace qelvo::binder
