// Accepting connections and serving their messages.
#include "server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#include <android/binder_parcel.h>

#include "death_watcher.h"
#include "message_codec.h"
#include "process_state.h"
#include "transact_local.h"

namespace qelvo::binder {

namespace {

// A reply that a peer does not read must not hold a connection thread for ever.
constexpr timeval kSendTimeout{5, 0};

// The slot of the transaction this thread is serving, if any.
thread_local std::counting_semaphore<>* t_serving_slot = nullptr;

// Tells a connection that could not be taken that it was refused (one kReply with
// STATUS_WOULD_BLOCK, best effort, never blocking); the caller then closes it.
void refuse(int connection) {
    Header h{};
    h.magic = kMagic;
    h.kind = static_cast<uint16_t>(MessageKind::kReply);
    h.code = static_cast<uint32_t>(STATUS_WOULD_BLOCK);
    (void)::send(connection, &h, sizeof h, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

// A reply being made: the parcel owns the reply's descriptors until the datagram is sent.
struct Server::Outgoing {
    AParcel parcel;
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    bool pending = false;

    void encode(binder_status_t status, pid_t peer, bool with_parcel) {
        Header h{};
        h.kind = static_cast<uint16_t>(MessageKind::kReply);
        h.code = static_cast<uint32_t>(status);
        binder_status_t s = encode_message(
            h, status == STATUS_OK && with_parcel ? &parcel : nullptr, peer, &bytes, &fds);
        if (s != STATUS_OK) {
            h.code = static_cast<uint32_t>(s);
            encode_message(h, nullptr, peer, &bytes, &fds);
        }
        pending = true;
    }
    void clear() {
        AParcel_reset(&parcel);
        pending = false;
    }
};

ServingSlotRelease::ServingSlotRelease() : released_(std::exchange(t_serving_slot, nullptr)) {
    if (released_ != nullptr) released_->release();
}

ServingSlotRelease::~ServingSlotRelease() {
    if (released_ == nullptr) return;
    released_->acquire();
    t_serving_slot = released_;
}

Server* Server::listen_at(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    Fd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (s.get() < 0) return nullptr;
    ::unlink(path.c_str());
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
    if (::listen(s.get(), 128) != 0) return nullptr;
    std::unique_ptr<Server> server(new Server);
    server->path_ = path;
    server->listen_ = std::move(s);
    try {
        std::thread([s = server.get()] { s->accept_loop(); }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return server.release();
}

void Server::set_slots(uint32_t n) {
    MutexLock lock(mutex_);
    uint32_t have = slots_.load(std::memory_order_relaxed);
    if (n <= have) return;
    slots_.store(n, std::memory_order_relaxed);
    free_slots_.release(n - have);
}

void Server::join() {
    MutexLock lock(mutex_);
    slots_.fetch_add(1, std::memory_order_relaxed);
    free_slots_.release();
    // Nothing is served on this thread itself: connections have their own. It stays until the
    // server is ended, then waits (bounded) for the threads that serve to leave.
    while (!ending_) ended_or_left_.wait(lock.native());
    const auto deadline = std::chrono::steady_clock::now() + kEndDeadline;
    while (accepting_ || !open_.empty()) {
        if (ended_or_left_.wait_until(lock.native(), deadline) == std::cv_status::timeout) break;
    }
}

void Server::end() {
    {
        MutexLock lock(mutex_);
        if (ending_) return;
        ending_ = true;
        // accept fails once the listening socket is shut down; each connection thread sees
        // end-of-file (or a failed reply) and leaves. Descriptors stay open until their owners
        // close them, so none is reused under a thread still using it.
        ::shutdown(listen_.get(), SHUT_RDWR);
        for (auto& [id, c] : open_) ::shutdown(c.fd, SHUT_RDWR);
    }
    ended_or_left_.notify_all();
}

void Server::accept_loop() {
    while (true) {
        Fd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        {
            MutexLock lock(mutex_);
            if (ending_) {
                accepting_ = false;
                break;  // `conn`, if any, is closed unserved
            }
        }
        if (conn.get() < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: let connections close before trying again.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        Peer peer{};
        if (!peer_allowed(conn.get(), &peer.pid, &peer.uid)) continue;  // closed at once
        uint64_t id = 0;
        {
            MutexLock lock(mutex_);
            if (ending_) continue;  // ended since the check above: closed, and the loop ends
            if (!make_room(peer.pid)) {
                refuse(conn.get());
                continue;  // closed once told
            }
            ++connections_[peer.pid];
            ++connection_total_;
            id = next_connection_id_++;
            open_.emplace(id, Connection{conn.get(), peer.pid, false, false, ++use_clock_});
        }
        ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
        try {
            std::thread([this, c = std::move(conn), peer, id]() mutable {
                serve(std::move(c), peer, id);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to serve it: the lambda (and the connection) is already gone.
            MutexLock lock(mutex_);
            count_out(id);
        }
    }
    ended_or_left_.notify_all();
}

bool Server::make_room(pid_t pid) {
    const auto mine = connections_.find(pid);
    const bool peer_full = mine != connections_.end() && mine->second >= kMaxConnectionsPerPeer;
    if (!peer_full && connection_total_ < kMaxConnections) return true;
    // The least recently used idle connection, of this peer when its own limit is reached.
    auto victim = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        const Connection& c = it->second;
        if (c.busy || c.evicted || (peer_full && c.pid != pid)) continue;
        if (victim == open_.end() || c.last_used < victim->second.last_used) victim = it;
    }
    if (victim == open_.end()) return false;
    // Its thread sees end-of-file and leaves; its place counts as free from now on.
    ::shutdown(victim->second.fd, SHUT_RDWR);
    victim->second.evicted = true;
    if (--connections_[victim->second.pid] == 0) connections_.erase(victim->second.pid);
    --connection_total_;
    return true;
}

void Server::count_out(uint64_t id) {
    auto it = open_.find(id);
    if (it == open_.end()) return;
    if (!it->second.evicted) {
        if (--connections_[it->second.pid] == 0) connections_.erase(it->second.pid);
        --connection_total_;
    }
    open_.erase(it);
    if (ending_ && open_.empty()) ended_or_left_.notify_all();  // under mutex_: join may wake
}

void Server::serve(Fd connection, Peer peer, uint64_t id) {
    calling_identity() = CallingIdentity{peer.pid, peer.uid};
    RecvBuffer buffer;
    std::vector<Fd> fds;
    Outgoing reply;
    while (recv_message(connection.get(), &buffer, &fds) == RecvResult::kOk) {
        {
            MutexLock lock(mutex_);
            auto c = open_.find(id);  // present until count_out below
            if (c == open_.end() || c->second.evicted) break;  // shut as idle just as it came
            c->second.busy = true;
        }
        free_slots_.acquire();
        t_serving_slot = &free_slots_;
        bool keep = handle(peer, buffer.bytes(), &fds, &reply);
        t_serving_slot = nullptr;
        free_slots_.release();
        // Sent without a slot: a peer slow to read its replies holds only its own thread.
        if (keep && reply.pending)
            keep = send_message(connection.get(), reply.bytes, reply.fds) == 0;
        reply.clear();
        fds.clear();
        {
            MutexLock lock(mutex_);
            if (auto c = open_.find(id); c != open_.end()) {
                c->second.busy = false;
                c->second.last_used = ++use_clock_;
            }
        }
        if (!keep) break;
    }
    // Closed, failed, malformed or shut down: the connection and whatever it carried are
    // closed, after its entry is gone (make_room must never shut a reused descriptor).
    fds.clear();
    {
        MutexLock lock(mutex_);
        count_out(id);
    }
    connection.reset();
}

bool Server::handle(const Peer& peer, std::span<const uint8_t> bytes, std::vector<Fd>* fds,
                    Outgoing* reply) {
    thread_local Decoded msg;  // its vector keeps its capacity between messages
    if (!parse_message(bytes, fds->size(), &msg)) return false;
    ProcessState& ps = ProcessState::get();
    const Header& h = msg.header;
    switch (static_cast<MessageKind>(h.kind)) {
        case MessageKind::kTransaction: {
            // One per serving thread, emptied after each message (its descriptors closed, its
            // binders released, as destroying it would) but keeping its room.
            thread_local AParcel in;
            struct Empty {
                ~Empty() { AParcel_reset(&in); }
            } empty_after;
            if (build_parcel(msg, fds, &in, peer.pid) != STATUS_OK) return false;
            ndk::SpAIBinder target = ps.find_export(h.object_id);
            binder_status_t status = STATUS_DEAD_OBJECT;
            if (target.get() != nullptr) {
                status = transact_local(static_cast<LocalBinder*>(target.get()), h.code, &in,
                                        &reply->parcel);
            }
            if ((h.flags & FLAG_ONEWAY) == 0) reply->encode(status, peer.pid, true);
            return true;
        }
        case MessageKind::kRelease:
            if (!fds->empty() || !msg.refs.empty()) return false;
            ps.release(h.object_id, peer.pid, h.arg);
            return true;
        case MessageKind::kAcquire: {
            if (!fds->empty() || !msg.refs.empty() || h.arg == 0 || h.arg > INT32_MAX) return false;
            // A peer holds references for itself only: naming another process would make this
            // one keep a pidfd (and the object) for a process that never asked.
            const binder_status_t s = static_cast<pid_t>(h.arg) == peer.pid
                                          ? ps.acquire(h.object_id, peer.pid)
                                          : STATUS_PERMISSION_DENIED;
            reply->encode(s, peer.pid, false);
            return true;
        }
        default:
            return false;
    }
}

bool Server::watch_pid(pid_t pid) {
    {
        MutexLock lock(mutex_);
        if (pid_watches_.count(pid) != 0) return true;
    }
    Fd pidfd = open_pidfd(pid);
    if (pidfd.get() < 0) return false;
    MutexLock lock(mutex_);
    if (pid_watches_.count(pid) != 0) return true;  // another thread won the race
    uint64_t id = watch_death(std::move(pidfd), [this, pid] { on_pid_exit(pid); });
    if (id == 0) return false;
    pid_watches_.emplace(pid, id);
    return true;
}

void Server::on_pid_exit(pid_t pid) {
    {
        MutexLock lock(mutex_);
        pid_watches_.erase(pid);
    }
    ProcessState::get().drop_holder(pid);
}

}  // namespace qelvo::binder
