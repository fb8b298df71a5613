// The one shim over sendmsg/recvmsg for binder sockets. Every call loops on EINTR; sends never
// raise SIGPIPE; received descriptors are close-on-exec and owned by the caller at once, so a
// dropped message closes what it carried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <android/binder_auto_utils.h>

namespace qelvo::binder {

using Fd = ndk::ScopedFileDescriptor;

// Sends one datagram with `fds` attached. 0, or -errno.
int send_message(int socket, std::span<const uint8_t> bytes, std::span<const int> fds);

enum class RecvResult { kOk, kAgain, kClosed, kError, kMalformed };

// Receives one datagram into `buffer` (resized to the bytes received). `nonblocking` uses
// MSG_DONTWAIT. A datagram or control part that did not fit is kMalformed.
RecvResult recv_message(int socket, std::vector<uint8_t>* buffer, std::vector<Fd>* fds,
                        bool nonblocking);

// A connected SEQPACKET socket to `path`, whose peer runs as this user or root; -errno on
// failure. The peer's pid goes to *peer_pid.
int connect_endpoint(const std::string& path, Fd* out, pid_t* peer_pid);

// Whether the peer of a connected socket may talk to us (same uid or root); its pid and uid.
bool peer_allowed(int socket, pid_t* pid, uid_t* uid);

}  // namespace qelvo::binder
