// The real qelvo-console for tests, and a raw HTTP client that can misbehave: plain sockets,
// so a test controls every byte and when it is sent.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

namespace qelvo::testing {

// A connected TCP socket to 127.0.0.1; closed by the destructor.
class ClientSocket {
  public:
    // `rcvbuf`: a receive buffer size set before connecting (0: the default). !ok() on failure.
    explicit ClientSocket(int port, int rcvbuf = 0);
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Sends all of `data`, waiting up to `timeout` for room. False when the peer is gone or the
    // time ran out.
    bool send_all(std::string_view data,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether the peer has closed the connection (or reset it); reads and drops what is there.
    // With `wait`, waits up to that long for the close to arrive behind data the peer still had
    // to send (a server closes after its queued bytes); without, answers from what has arrived.
    bool closed_by_peer(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  private:
    int fd_ = -1;
};

struct HttpReply {
    int status = 0;        // 0: no status line came
    std::string headers;   // the header block, without the status line
    std::string body;      // by Content-Length, or what came until the connection closed
    bool has_header(std::string_view line) const;
};

// Reads one response from `socket`: the head, then the body by Content-Length (a chunked or
// unframed body: what comes until the peer closes, `stop_at` has come, or `timeout` passes).
HttpReply read_reply(ClientSocket& socket, std::chrono::milliseconds timeout,
                     std::string_view stop_at = {});

// A qelvo-console started with --port 0 in this process's QELVO_BINDER_DIR.
class ConsoleProcess {
  public:
    // `program`: the qelvo-console to run, with `args` after --port 0. started() is false when
    // it did not print its address.
    explicit ConsoleProcess(const std::string& program, const std::vector<std::string>& args = {});

    bool started() const { return port_ > 0 && !token_.empty(); }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    ChildProcess& process() { return *process_; }
    // "Host: 127.0.0.1:PORT\r\n".
    std::string host_line() const;

    // One request on its own connection (Connection: close), the reply within `timeout`.
    HttpReply request(const std::string& method, const std::string& target,
                      const std::string& extra_headers = "", const std::string& body = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      std::string_view stop_at = {});

    // VmRSS in KiB and the number of open descriptors, from /proc; -1 when unreadable.
    long rss_kib() const;
    int open_fds() const;

  private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = -1;
    std::string token_;
};

}  // namespace qelvo::testing
