// Calls to a remote endpoint and its death.
#include "remote.h"

#include <algorithm>

#include "death_watcher.h"
#include "message_codec.h"
#include "process_state.h"

namespace qelvo::binder {

namespace {
constexpr size_t kMaxIdleConnections = 16;

std::vector<uint8_t>& reply_buffer() {
    thread_local std::vector<uint8_t> buffer;
    return buffer;
}
}  // namespace

Remote::Remote(std::string endpoint) : endpoint_(std::move(endpoint)) {}

std::shared_ptr<Remote> Remote::open(const std::string& endpoint) {
    std::shared_ptr<Remote> r(new Remote(endpoint));
    r->path_ = ProcessState::get().endpoint_path(endpoint);
    Fd watch;
    if (connect_endpoint(r->path_, &watch, &r->pid_) != 0) {
        r->dead_ = true;
        return r;
    }
    r->watch_id_ = watch_remote(r, std::move(watch));
    return r;
}

Remote::~Remote() { unwatch_remote(watch_id_); }

Fd Remote::take_connection() {
    if (dead()) return Fd();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            Fd fd = std::move(idle_.back());
            idle_.pop_back();
            return fd;
        }
    }
    Fd fd;
    pid_t pid = 0;
    int r = connect_endpoint(path_, &fd, &pid);
    if (r != 0 || pid != pid_) {
        // Refused or gone, or a new process took the name: the owner we knew is dead.
        mark_dead();
        return Fd();
    }
    return fd;
}

void Remote::give_back(Fd connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dead() && idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(connection));
}

binder_status_t Remote::round_trip(const std::vector<uint8_t>& request, std::span<const int> fds,
                                   bool oneway, AParcel* reply_parcel) {
    Fd conn = take_connection();
    if (conn.get() < 0) return STATUS_DEAD_OBJECT;
    int sent = send_message(conn.get(), request, fds);
    if (sent != 0) {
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
    std::vector<uint8_t>& buffer = reply_buffer();
    std::vector<Fd> received;
    RecvResult r = recv_message(conn.get(), &buffer, &received, false);
    if (r == RecvResult::kClosed || r == RecvResult::kError) {
        mark_dead();
        return STATUS_DEAD_OBJECT;
    }
    Decoded reply;
    if (r != RecvResult::kOk || !parse_message(buffer, received.size(), &reply) ||
        reply.header.kind != static_cast<uint16_t>(MessageKind::kReply)) {
        return STATUS_FAILED_TRANSACTION;  // the connection is dropped with `conn`
    }
    auto status = static_cast<binder_status_t>(reply.header.code);
    if (status == STATUS_OK && reply_parcel != nullptr) {
        status = build_parcel(reply, std::move(received), reply_parcel);
    }
    give_back(std::move(conn));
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
    std::vector<uint8_t> request;
    std::vector<int> fds;
    binder_status_t s = encode_message(h, &in, pid_, &request, &fds);
    if (s != STATUS_OK) return s;
    return round_trip(request, fds, oneway, out);
}

void Remote::release(uint64_t object, uint64_t count) {
    Header h{};
    h.kind = static_cast<uint16_t>(MessageKind::kRelease);
    h.object_id = object;
    h.arg = count;
    std::vector<uint8_t> request;
    std::vector<int> fds;
    if (encode_message(h, nullptr, pid_, &request, &fds) == STATUS_OK) {
        round_trip(request, fds, true, nullptr);
    }
}

binder_status_t Remote::acquire_for(uint64_t object, pid_t holder) {
    Header h{};
    h.kind = static_cast<uint16_t>(MessageKind::kAcquire);
    h.object_id = object;
    h.arg = static_cast<uint64_t>(holder);
    std::vector<uint8_t> request;
    std::vector<int> fds;
    binder_status_t s = encode_message(h, nullptr, pid_, &request, &fds);
    if (s != STATUS_OK) return s;
    AParcel ignored;
    return round_trip(request, fds, false, &ignored);
}

binder_status_t Remote::link(AIBinder* proxy, AIBinder_DeathRecipient* recipient, void* cookie) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dead()) return STATUS_DEAD_OBJECT;
    links_.push_back(Link{proxy, recipient->state, cookie});
    return STATUS_OK;
}

binder_status_t Remote::unlink(AIBinder* proxy, AIBinder_DeathRecipient* recipient, void* cookie) {
    AIBinder_DeathRecipient_onBinderUnlinked on_unlinked = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(links_.begin(), links_.end(), [&](const Link& l) {
            return l.proxy == proxy && l.recipient == recipient->state && l.cookie == cookie;
        });
        if (it == links_.end()) return dead() ? STATUS_DEAD_OBJECT : STATUS_NAME_NOT_FOUND;
        links_.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(recipient->state->mutex);
        on_unlinked = recipient->state->on_unlinked;
    }
    if (on_unlinked != nullptr) on_unlinked(cookie);
    return STATUS_OK;
}

void Remote::unlink_all(AIBinder* proxy) {
    std::vector<Link> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto mid = std::stable_partition(links_.begin(), links_.end(),
                                         [&](const Link& l) { return l.proxy != proxy; });
        gone.assign(std::make_move_iterator(mid), std::make_move_iterator(links_.end()));
        links_.erase(mid, links_.end());
    }
    for (const Link& l : gone) {
        AIBinder_DeathRecipient_onBinderUnlinked on_unlinked = nullptr;
        {
            std::lock_guard<std::mutex> lock(l.recipient->mutex);
            if (!l.recipient->deleted) on_unlinked = l.recipient->on_unlinked;
        }
        if (on_unlinked != nullptr) on_unlinked(l.cookie);
    }
}

void Remote::mark_dead() {
    std::vector<Link> links;
    std::vector<Fd> idle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // release: calls that see dead() afterwards also see the links gone.
        if (dead_.exchange(true, std::memory_order_acq_rel)) return;
        links.swap(links_);
        idle.swap(idle_);
    }
    for (const Link& l : links) {
        AIBinder_DeathRecipient_onBinderDied on_died = nullptr;
        AIBinder_DeathRecipient_onBinderUnlinked on_unlinked = nullptr;
        {
            std::lock_guard<std::mutex> lock(l.recipient->mutex);
            if (l.recipient->deleted) continue;
            on_died = l.recipient->on_died;
            on_unlinked = l.recipient->on_unlinked;
        }
        on_died(l.cookie);
        if (on_unlinked != nullptr) on_unlinked(l.cookie);
    }
}

}  // namespace qelvo::binder
