// Calls to a remote endpoint and its death.
#include "remote.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "death_watcher.h"
#include "message_codec.h"
#include "process_state.h"
#include "server.h"

namespace qelvo::binder {

namespace {

// Whether a connection whose send failed was refused by the owner (the one kReply with
// STATUS_WOULD_BLOCK it sends before closing a connection it cannot take), rather than lost.
bool refused(int connection) {
    Header h{};
    const ssize_t n = ::recv(connection, &h, sizeof h, MSG_DONTWAIT);
    return n == static_cast<ssize_t>(sizeof h) && h.magic == kMagic &&
           h.kind == static_cast<uint16_t>(MessageKind::kReply) &&
           h.code == static_cast<uint32_t>(STATUS_WOULD_BLOCK) && h.data_size == 0;
}

// Whether a send failed because the peer hung up (shut the connection down or closed it).
bool hung_up(int sent) { return sent == -EPIPE || sent == -ECONNRESET || sent == -ENOTCONN; }

}  // namespace

Remote::Remote(std::string endpoint) : endpoint_(std::move(endpoint)) {}

std::shared_ptr<Remote> Remote::open(const std::string& endpoint) {
    std::shared_ptr<Remote> r(new Remote(endpoint));
    r->path_ = ProcessState::get().endpoint_path(endpoint);
    Fd first;
    int connected;
    {
        // A reference may arrive in a transaction this thread serves: its slot is free while
        // the connect waits on the other process (at most kConnectTimeoutSeconds).
        ServingSlotRelease waiting;
        connected = connect_endpoint(r->path_, &first, &r->pid_);
    }
    if (connected != 0) {
        r->dead_ = true;
        return r;
    }
    // The owner's exit is its death. The watch starts after the connection, so an owner that
    // died before it shows as a hung-up connection instead.
    std::weak_ptr<Remote> weak = r;
    r->watch_id_ = watch_death(open_pidfd(r->pid_), [weak] {
        if (std::shared_ptr<Remote> alive = weak.lock()) alive->mark_dead();
    });
    pollfd p{first.get(), POLLRDHUP, 0};
    if (r->watch_id_ == 0) {
        r->mark_dead();
        return r;
    }
    if (::poll(&p, 1, 0) != 0) {
        // Refused at the owner's connection limit: alive, the next call connects again.
        if (!refused(first.get())) r->mark_dead();
        return r;
    }
    MutexLock lock(r->mutex_);
    if (!r->dead()) {  // the watch may already have fired
        r->open_ = 1;
        r->idle_.push_back(std::move(first));
    }
    return r;
}

Remote::~Remote() { unwatch_death(watch_id_); }

Fd Remote::take_connection(binder_status_t* status, bool* reused) {
    *status = STATUS_DEAD_OBJECT;
    *reused = false;
    {
        MutexLock lock(mutex_);
        while (!dead() && idle_.empty() && open_ >= kMaxConnectionsPerRemote) {
            idle_or_dead_.wait(lock.native());
        }
        if (dead()) return Fd();
        if (!idle_.empty()) {
            // Not probed here: one the owner shut meanwhile fails its send (round_trip).
            Fd fd = std::move(idle_.back());
            idle_.pop_back();
            *reused = true;
            return fd;
        }
        ++open_;  // reserved before connecting, outside the lock
    }
    Fd fd;
    pid_t pid = 0;
    int r = connect_endpoint(path_, &fd, &pid);
    if (r == -ETIMEDOUT) {
        // Alive but not accepting in time: this call fails, the owner is not taken for dead.
        drop(std::move(fd));
        *status = STATUS_FAILED_TRANSACTION;
        return Fd();
    }
    if (r != 0 || pid != pid_) {
        // Refused or gone, or a new process took the name: the owner we knew is dead.
        drop(std::move(fd));
        mark_dead();
        return Fd();
    }
    return fd;
}

void Remote::give_back(Fd connection) {
    {
        MutexLock lock(mutex_);
        if (dead()) {
            --open_;
        } else {
            idle_.push_back(std::move(connection));
        }
    }
    idle_or_dead_.notify_one();
}

void Remote::drop(Fd connection) {
    connection.reset();
    {
        MutexLock lock(mutex_);
        --open_;
    }
    idle_or_dead_.notify_one();
}

binder_status_t Remote::round_trip(const std::vector<uint8_t>& request, std::span<const int> fds,
                                   bool oneway, AParcel* reply_parcel, ReplySpace* space) {
    // A transaction this thread serves gives its slot up while it waits here.
    ServingSlotRelease waiting;
    binder_status_t taken = STATUS_OK;
    bool reused = false;
    Fd conn = take_connection(&taken, &reused);
    if (conn.get() < 0) return taken;
    int sent = send_message(conn.get(), request, fds);
    // The owner may have shut an idle connection to make room for another client: it is
    // hung up, so the send fails and delivered nothing. Another is taken (or opened; a failed
    // connect is what tells that the owner is gone). Each pass uses up one idle connection.
    while (sent != 0 && reused && hung_up(sent)) {
        drop(std::move(conn));
        conn = take_connection(&taken, &reused);
        if (conn.get() < 0) return taken;
        sent = send_message(conn.get(), request, fds);
    }
    if (sent != 0) {
        if (refused(conn.get())) {
            drop(std::move(conn));
            return STATUS_WOULD_BLOCK;
        }
        drop(std::move(conn));
        if (sent == -EPIPE || sent == -ECONNRESET || sent == -ECONNREFUSED) {
            mark_dead();
            return STATUS_DEAD_OBJECT;
        }
        return sent == -EMSGSIZE ? STATUS_NO_MEMORY : STATUS_FAILED_TRANSACTION;
    }
    if (oneway) {
        give_back(std::move(conn));
        return STATUS_OK;
    }
    RecvBuffer& buffer = space->buffer;
    Decoded& reply = space->reply;
    std::vector<Fd>& received = space->fds;
    struct CloseUnused {  // whatever the reply parcel did not take is closed on return
        std::vector<Fd>& fds;
        ~CloseUnused() { fds.clear(); }
    } close_unused{received};
    RecvResult r = recv_message(conn.get(), &buffer, &received);
    if (r == RecvResult::kClosed || r == RecvResult::kError) {
        drop(std::move(conn));
        mark_dead();
        return STATUS_DEAD_OBJECT;
    }
    if (r != RecvResult::kOk || !parse_message(buffer.bytes(), received.size(), &reply) ||
        reply.header.kind != static_cast<uint16_t>(MessageKind::kReply)) {
        drop(std::move(conn));  // out of step with the server: the connection is not reused
        return STATUS_FAILED_TRANSACTION;
    }
    if (reply.header.code == static_cast<uint32_t>(STATUS_WOULD_BLOCK) &&
        reply.header.data_size == 0) {
        drop(std::move(conn));  // refused (the owner is at its connection limit) and closed
        return STATUS_WOULD_BLOCK;
    }
    give_back(std::move(conn));
    auto status = static_cast<binder_status_t>(reply.header.code);
    if (status == STATUS_OK && reply_parcel != nullptr) {
        status = build_parcel(reply, &received, reply_parcel, pid_);
    }
    return status;
}

binder_status_t Remote::transact(uint64_t object, transaction_code_t code, const AParcel& in,
                                 AParcel* out, bool oneway) {
    if (dead()) return STATUS_DEAD_OBJECT;
    Header h{};
    h.kind = static_cast<uint16_t>(MessageKind::kTransaction);
    h.flags = oneway ? FLAG_ONEWAY : 0;
    h.code = code;
    h.object_id = object;
    thread_local std::vector<uint8_t> request;  // reused: no allocation per call
    thread_local std::vector<int> fds;
    binder_status_t s = encode_message(h, &in, pid_, &request, &fds);
    if (s != STATUS_OK) return s;
    // Building the reply parcel may hold a forwarded reference (acquire_for): that round trip
    // uses its own space, so this reply is not overwritten while it is read.
    thread_local ReplySpace space;
    return round_trip(request, fds, oneway, out, &space);
}

void Remote::release(uint64_t object, uint64_t count) {
    Header h{};
    h.kind = static_cast<uint16_t>(MessageKind::kRelease);
    h.object_id = object;
    h.arg = count;
    std::vector<uint8_t> request;
    std::vector<int> fds;
    if (encode_message(h, nullptr, pid_, &request, &fds) == STATUS_OK) {
        round_trip(request, fds, true, nullptr, nullptr);
    }
}

binder_status_t Remote::acquire_for(uint64_t object, pid_t holder) {
    thread_local ReplySpace space;  // the status only: no parcel is built from the reply
    Header h{};
    h.kind = static_cast<uint16_t>(MessageKind::kAcquire);
    h.object_id = object;
    h.arg = static_cast<uint64_t>(holder);
    std::vector<uint8_t> request;
    std::vector<int> fds;
    binder_status_t s = encode_message(h, nullptr, pid_, &request, &fds);
    if (s != STATUS_OK) return s;
    return round_trip(request, fds, false, nullptr, &space);
}

binder_status_t Remote::link(AIBinder* proxy, AIBinder_DeathRecipient* recipient, void* cookie) {
    MutexLock lock(mutex_);
    if (dead()) return STATUS_DEAD_OBJECT;
    links_.push_back(Link{proxy, recipient->state, cookie});
    return STATUS_OK;
}

binder_status_t Remote::unlink(AIBinder* proxy, AIBinder_DeathRecipient* recipient, void* cookie) {
    AIBinder_DeathRecipient_onBinderUnlinked on_unlinked = nullptr;
    {
        MutexLock lock(mutex_);
        auto it = std::find_if(links_.begin(), links_.end(), [&](const Link& l) {
            return l.proxy == proxy && l.recipient == recipient->state && l.cookie == cookie;
        });
        if (it == links_.end()) return dead() ? STATUS_DEAD_OBJECT : STATUS_NAME_NOT_FOUND;
        links_.erase(it);
    }
    {
        MutexLock lock(recipient->state->mutex);
        on_unlinked = recipient->state->on_unlinked;
    }
    if (on_unlinked != nullptr) on_unlinked(cookie);
    return STATUS_OK;
}

void Remote::unlink_all(AIBinder* proxy) {
    std::vector<Link> gone;
    {
        MutexLock lock(mutex_);
        auto mid = std::stable_partition(links_.begin(), links_.end(),
                                         [&](const Link& l) { return l.proxy != proxy; });
        gone.assign(std::make_move_iterator(mid), std::make_move_iterator(links_.end()));
        links_.erase(mid, links_.end());
    }
    for (const Link& l : gone) {
        AIBinder_DeathRecipient_onBinderUnlinked on_unlinked = nullptr;
        {
            MutexLock lock(l.recipient->mutex);
            if (!l.recipient->deleted) on_unlinked = l.recipient->on_unlinked;
        }
        if (on_unlinked != nullptr) on_unlinked(l.cookie);
    }
}

void Remote::mark_dead() {
    std::vector<Link> links;
    std::vector<Fd> idle;
    {
        MutexLock lock(mutex_);
        // release: calls that see dead() afterwards also see the links gone.
        if (dead_.exchange(true, std::memory_order_acq_rel)) return;
        links.swap(links_);
        idle.swap(idle_);
        open_ -= idle.size();
    }
    idle_or_dead_.notify_all();
    for (const Link& l : links) {
        AIBinder_DeathRecipient_onBinderDied on_died = nullptr;
        AIBinder_DeathRecipient_onBinderUnlinked on_unlinked = nullptr;
        {
            MutexLock lock(l.recipient->mutex);
            if (l.recipient->deleted) continue;
            on_died = l.recipient->on_died;
            on_unlinked = l.recipient->on_unlinked;
        }
        on_died(l.cookie);
        if (on_unlinked != nullptr) on_unlinked(l.cookie);
    }
}

}  // namespace qelvo::binder
