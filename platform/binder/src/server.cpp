// Accepting connections and serving their messages.
#include "server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "message_codec.h"
#include "process_state.h"
#include "transact_local.h"

namespace qelvo::binder {

namespace {

// A reply that a peer does not read must not hold a pool thread for ever.
constexpr timeval kSendTimeout{5, 0};

std::vector<uint8_t>& request_buffer() {
    thread_local std::vector<uint8_t> buffer;
    return buffer;
}

int send_reply(int socket, binder_status_t status, const AParcel* reply, pid_t peer) {
    Header h{};
    h.kind = static_cast<uint16_t>(MessageKind::kReply);
    h.code = static_cast<uint32_t>(status);
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    binder_status_t s =
        encode_message(h, status == STATUS_OK ? reply : nullptr, peer, &bytes, &fds);
    if (s != STATUS_OK) {
        h.code = static_cast<uint32_t>(s);
        encode_message(h, nullptr, peer, &bytes, &fds);
    }
    return send_message(socket, bytes, fds);
}

}  // namespace

Server* Server::listen_at(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    Fd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.get() < 0) return nullptr;
    ::unlink(path.c_str());
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
    if (::listen(s.get(), 128) != 0) return nullptr;
    std::unique_ptr<Server> server(new Server);
    server->path_ = path;
    server->epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (server->epoll_.get() < 0) return nullptr;
    auto* listen_source = new Source{Kind::kListen, std::move(s)};
    if (!server->add(listen_source, EPOLLIN)) return nullptr;
    return server.release();
}

bool Server::add(Source* s, uint32_t events) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.emplace(s, std::unique_ptr<Source>(s));
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.ptr = s;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, s->fd.get(), &ev) != 0) {
        sources_.erase(s);
        return false;
    }
    return true;
}

void Server::rearm(Source* s) {
    // Under the mutex, which the next owner takes after its wake-up: the kernel already orders
    // the hand-over, the mutex makes that order visible to the thread sanitizer too.
    std::lock_guard<std::mutex> lock(mutex_);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = s;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, s->fd.get(), &ev);
}

void Server::remove(Source* s) {
    std::lock_guard<std::mutex> lock(mutex_);
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, s->fd.get(), nullptr);
    if (s->kind == Kind::kPid) pid_watches_.erase(s->pid);
    sources_.erase(s);  // closes the descriptor
}

bool Server::watch_pid(pid_t pid) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pid_watches_.count(pid) != 0) return true;
    }
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // always close-on-exec
    if (pidfd.get() < 0) return false;
    auto* s = new Source{Kind::kPid, std::move(pidfd), pid};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pid_watches_.count(pid) != 0) {
            delete s;
            return true;
        }
        pid_watches_.emplace(pid, s);
    }
    if (!add(s, EPOLLIN)) {
        std::lock_guard<std::mutex> lock(mutex_);
        pid_watches_.erase(pid);
        return false;
    }
    return true;
}

void Server::spawn(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        spawned_.fetch_add(1);
        std::thread([this] { run(); }).detach();
    }
}

void Server::run() {
    while (true) {
        epoll_event ev{};
        int n = ::epoll_wait(epoll_.get(), &ev, 1, -1);
        if (n != 1) continue;
        { std::lock_guard<std::mutex> handover(mutex_); }
        auto* s = static_cast<Source*>(ev.data.ptr);
        switch (s->kind) {
            case Kind::kListen:
                on_accept(s);
                break;
            case Kind::kConnection:
                on_connection(s);
                break;
            case Kind::kPid: {
                pid_t pid = s->pid;
                remove(s);
                ProcessState::get().drop_holder(pid);
                break;
            }
        }
    }
}

void Server::on_accept(Source* s) {
    Fd conn(::accept4(s->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    rearm(s);
    if (conn.get() < 0) return;
    pid_t pid = 0;
    uid_t uid = 0;
    if (!peer_allowed(conn.get(), &pid, &uid)) return;  // another user: closed at once
    ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    add(new Source{Kind::kConnection, std::move(conn), pid, uid}, EPOLLIN);
}

void Server::on_connection(Source* s) {
    std::vector<uint8_t>& buffer = request_buffer();
    std::vector<Fd> fds;
    RecvResult r = recv_message(s->fd.get(), &buffer, &fds, true);
    if (r == RecvResult::kAgain) {
        rearm(s);
        return;
    }
    Decoded msg;
    if (r != RecvResult::kOk || !parse_message(buffer, fds.size(), &msg)) {
        remove(s);  // closed, failed or malformed: drop the connection and what it carried
        return;
    }
    ProcessState& ps = ProcessState::get();
    const Header& h = msg.header;
    switch (static_cast<MessageKind>(h.kind)) {
        case MessageKind::kTransaction: {
            bool oneway = (h.flags & FLAG_ONEWAY) != 0;
            AParcel in;
            if (build_parcel(msg, std::move(fds), &in) != STATUS_OK) {
                remove(s);
                return;
            }
            ndk::SpAIBinder target = ps.find_export(h.object_id);
            AParcel out;
            binder_status_t status = STATUS_DEAD_OBJECT;
            if (target.get() != nullptr) {
                CallingIdentity saved = calling_identity();
                calling_identity() = CallingIdentity{s->pid, s->uid};
                status = transact_local(static_cast<LocalBinder*>(target.get()), h.code, &in, &out);
                calling_identity() = saved;
            }
            if (!oneway && send_reply(s->fd.get(), status, &out, s->pid) != 0) {
                remove(s);
                return;
            }
            break;
        }
        case MessageKind::kRelease:
            if (!fds.empty() || !msg.refs.empty()) {
                remove(s);
                return;
            }
            ps.release(h.object_id, s->pid, h.arg);
            break;
        case MessageKind::kAcquire: {
            if (!fds.empty() || !msg.refs.empty() || h.arg > INT32_MAX) {
                remove(s);
                return;
            }
            binder_status_t status = ps.acquire(h.object_id, static_cast<pid_t>(h.arg));
            if (send_reply(s->fd.get(), status, nullptr, s->pid) != 0) {
                remove(s);
                return;
            }
            break;
        }
        default:
            remove(s);
            return;
    }
    rearm(s);
}

}  // namespace qelvo::binder
