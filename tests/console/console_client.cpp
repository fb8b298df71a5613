/*
 * Client side of the console tests. ClientSocket opens a loopback TCP connection and sends under a
 * deadline, read_reply reads one HTTP/1.1 answer from it, and ConsoleProcess starts the console on
 * port 0 and talks to it through both. The constructor learns the port from the line the console
 * prints and the token from the served page, so host_line, request and the token are only
 * meaningful once that line arrived. rss_kib and open_fds measure the child through its /proc
 * entries. Every wait turns a deadline into poll timeouts through left_ms.
 */
#include "tests/console/console_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qelvo::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Clamped at 0, so a passed deadline polls without blocking; a negative timeout would make poll
// wait forever.
int left_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    // A negative result, such as EINTR, polls again with the time still left; POLLHUP or POLLERR
    // also count as ready, so a closed socket ends the wait.
    for (;;) {
        const int n = ::poll(&p, 1, left_ms(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
    }
}

}  // namespace

ClientSocket::ClientSocket(int port, int rcvbuf) {
    // When socket or connect fails, fd_ is left at -1, which the destructor skips.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Set before connect, so the small buffer applies to the window the connection starts with and
    // the server's writes stall soon when nothing is read.
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ClientSocket::~ClientSocket() {
    if (fd_ >= 0) ::close(fd_);
}

// MSG_NOSIGNAL turns a write to a closed peer into a failed send rather than a SIGPIPE that kills
// the test. With a 0 ms timeout, a full send buffer returns false at once instead of waiting.
bool ClientSocket::send_all(std::string_view data, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!data.empty()) {
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_for(fd_, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Any pending data is read and discarded. The result is true on end of file or on an error other
// than EAGAIN, such as a reset.
bool ClientSocket::closed_by_peer(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0) return true;
        if (n > 0 || errno == EINTR) continue;
        if (errno != EAGAIN) return true;
        // Drained for now: the close may still be in flight behind data the peer had queued.
        if (wait.count() <= 0 || !wait_for(fd_, POLLIN, deadline)) return false;
    }
}

bool HttpReply::has_header(std::string_view line) const {
    return headers.find(std::string(line) + "\r\n") != std::string::npos;
}

// Reading ends at the Content-Length the head gives, at `stop_at`, at the deadline or on close.
// With no Content-Length, as for a chunked stream, only the last three can end it.
HttpReply read_reply(ClientSocket& socket, std::chrono::milliseconds timeout,
                     std::string_view stop_at) {
    const auto deadline = Clock::now() + timeout;
    std::string text;
    size_t head_end = std::string::npos;
    size_t want = std::string::npos;  // the whole response's length, once known
    char buf[16384];
    while (want == std::string::npos || text.size() < want) {
        if (!wait_for(socket.fd(), POLLIN, deadline)) break;
        const ssize_t n = ::recv(socket.fd(), buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        // The reply then holds only what arrived so far, so a stream's body is partial.
        if (!stop_at.empty() && text.find(stop_at) != std::string::npos) {
            head_end = text.find("\r\n\r\n");
            break;
        }
        if (head_end == std::string::npos &&
            (head_end = text.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = text.substr(0, head_end);
            if (const size_t at = head.find("\r\nContent-Length: "); at != std::string::npos) {
                // 18 is the length of "\r\nContent-Length: ". For example, a head ending at 100
                // with length 20 gives want = 100 + 4 + 20 = 124.
                want = head_end + 4 + std::strtoul(head.c_str() + at + 18, nullptr, 10);
            }
        }
    }
    HttpReply reply;
    // Status stays 0 when the connection closed or timed out with no status line; the attack tests
    // count that as unanswered.
    if (text.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(text.c_str() + 9);
    if (head_end != std::string::npos) {
        const size_t line_end = text.find("\r\n");
        // Keeping head_end + 2 leaves the last header's CRLF in place, so every line ends in
        // "\r\n" as has_header's search expects.
        reply.headers = text.substr(line_end + 2, head_end + 2 - (line_end + 2));
        reply.body = text.substr(head_end + 4, want == std::string::npos ? std::string::npos
                                                                          : want - head_end - 4);
    }
    return reply;
}

ConsoleProcess::ConsoleProcess(const std::string& program, const std::vector<std::string>& args) {
    std::map<std::string, std::string> env;
    // AddressSanitizer keeps freed memory in quarantine (256 MiB by default); a small one, so
    // the console's resident memory shows what it holds rather than what it freed.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        env["ASAN_OPTIONS"] = std::string(asan) + ":quarantine_size_mb=4";
    } else {
        env["ASAN_OPTIONS"] = "quarantine_size_mb=4";
    }
    std::vector<std::string> argv = {program, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<ChildProcess>(argv, env);
    // atoi stops at the first non-digit after the prefix, leaving just the port number.
    const std::string prefix = "qelvo-console: open http://127.0.0.1:";
    const auto line = process_->wait_for_out_line(
        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 30s);
    // If the line does not come within 30 s, port_ and token_ keep their defaults.
    if (!line) return;
    port_ = std::atoi(line->c_str() + prefix.size());
    // The token, from the page as a browser gets it.
    const HttpReply page = request("GET", "/");
    const std::string mark = "name=\"qelvo-token\" content=\"";
    if (const size_t at = page.body.find(mark); at != std::string::npos) {
        token_ = page.body.substr(at + mark.size(), 32);
    }
}

std::string ConsoleProcess::host_line() const {
    return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
}

// Each request uses a fresh connection with Connection: close. A failed connect or send returns an
// empty reply with status 0.
HttpReply ConsoleProcess::request(const std::string& method, const std::string& target,
                                  const std::string& extra_headers, const std::string& body,
                                  std::chrono::milliseconds timeout, std::string_view stop_at) {
    ClientSocket socket(port_);
    if (!socket.ok()) return {};
    const std::string text = method + " " + target + " HTTP/1.1\r\n" + host_line() +
                             extra_headers + "Content-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
    if (!socket.send_all(text, timeout)) return {};
    return read_reply(socket, timeout, stop_at);
}

long ConsoleProcess::rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
        // VmRSS is given in kB; atol skips the blanks after the colon and stops at " kB". The
        // result is -1 when no such line is read.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

int ConsoleProcess::open_fds() const {
    std::error_code ec;
    int count = 0;
    // The error_code form makes a vanished process yield -1 instead of an exception.
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(process_->pid()) + "/fd",
                                                 ec),
         end;
         !ec && it != end; it.increment(ec)) {
        ++count;
    }
    return ec ? -1 : count;
}

}  // namespace qelvo::testing
