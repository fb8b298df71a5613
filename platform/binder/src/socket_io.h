// The one shim over sendmsg/recvmsg for binder sockets. Every call loops on EINTR; sends never
// raise SIGPIPE; received descriptors are close-on-exec and owned by the caller at once, so a
// dropped message closes what it carried.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>

namespace qelvo::binder {

using Fd = ndk::ScopedFileDescriptor;

// Sends one datagram with `fds` attached. 0, or -errno.
int send_message(int socket, std::span<const uint8_t> bytes, std::span<const int> fds);

enum class RecvResult { kOk, kClosed, kError, kMalformed };

// Room for the largest message, allocated once and never cleared: the kernel writes only the
// bytes received, and only those are read back. One per thread that receives.
class RecvBuffer {
  public:
    RecvBuffer();
    std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }

  private:
    friend RecvResult recv_message(int, RecvBuffer*, std::vector<Fd>*);
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

// Blocks for one datagram into `buffer`; its descriptors into *fds. A datagram or control part
// that did not fit, or descriptors without bytes, is kMalformed.
RecvResult recv_message(int socket, RecvBuffer* buffer, std::vector<Fd>* fds);

// How long connect_endpoint waits for a listener that does not accept.
inline constexpr int kConnectTimeoutSeconds = 2;

// A connected SEQPACKET socket to `path`, whose peer runs as this user or root; -errno on
// failure, -ETIMEDOUT when the listener did not take it within kConnectTimeoutSeconds. The
// peer's pid goes to *peer_pid.
int connect_endpoint(const std::string& path, Fd* out, pid_t* peer_pid);

// Whether the peer of a connected socket may talk to us (same uid or root); its pid and uid.
bool peer_allowed(int socket, pid_t* pid, uid_t* uid);

}  // namespace qelvo::binder
