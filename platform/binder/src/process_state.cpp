// The process singleton: endpoint, pool, export table and proxy table.
#include "process_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "endpoint_sweep.h"
#include "qelvo/binder_host.h"
#include "remote.h"
#include "server.h"
#include "socket_cleanup.h"

namespace qelvo {

std::string binder_dir() {
    if (const char* d = std::getenv("QELVO_BINDER_DIR"); d != nullptr && *d != '\0') return d;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && *x != '\0') {
        return std::string(x) + "/qelvo-binder";
    }
    return "/tmp/qelvo-binder-" + std::to_string(::geteuid());
}

bool become_context_manager(AIBinder* binder) {
    return binder::ProcessState::get().become_context_manager(binder);
}

}  // namespace qelvo

namespace qelvo::binder {

CallingIdentity& calling_identity() {
    thread_local CallingIdentity id{::getpid(), ::geteuid()};
    return id;
}

namespace {

// The folder is private to this user; an existing one of another owner or mode is not used.
bool prepare_dir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

std::string random_endpoint_name() {
    std::random_device rd;
    char buf[40];
    std::snprintf(buf, sizeof buf, "p%d-%08x", static_cast<int>(::getpid()), rd());
    return buf;
}

}  // namespace

ProcessState& ProcessState::get() {
    static ProcessState* ps = new ProcessState;  // never destroyed: pool threads outlive main
    return *ps;
}

ProcessState::ProcessState() : dir_(qelvo::binder_dir()), endpoint_name_(random_endpoint_name()) {}

std::string ProcessState::endpoint_path(const std::string& name) const { return dir_ + "/" + name; }

bool ProcessState::set_max_threads(uint32_t n) {
    MutexLock lock(mutex_);
    if (n == 0 || pool_started_) return false;
    max_threads_ = n;
    return true;
}

bool ProcessState::ensure_serving() {
    MutexLock lock(mutex_);
    if (server_ == nullptr) {
        if (!prepare_dir(dir_)) return false;
        sweep_dead_endpoints(dir_);  // what killed processes left behind
        server_ = Server::listen_at(endpoint_path(endpoint_name_));
        if (server_ == nullptr) return false;
        remove_socket_at_end(endpoint_path(endpoint_name_));
    }
    return true;
}

void ProcessState::start_pool() {
    if (!ensure_serving()) return;
    MutexLock lock(mutex_);
    pool_started_ = true;
    server_->set_slots(max_threads_);
}

bool ProcessState::pool_started() const {
    MutexLock lock(mutex_);
    return pool_started_;
}

void ProcessState::join_pool() {
    if (!ensure_serving()) return;
    Server* s;
    bool ending;
    {
        MutexLock lock(mutex_);
        s = server_;
        ending = ending_;
    }
    if (ending) s->end();  // asked for before the endpoint existed
    s->join();
    std::map<uint64_t, Export> drop;
    {
        MutexLock lock(mutex_);
        drop.swap(exports_);
    }
    // Released outside the lock: the last references run the objects' destructors.
}

void ProcessState::end_pool() {
    Server* s;
    {
        MutexLock lock(mutex_);
        ending_ = true;
        s = server_;
    }
    if (s != nullptr) s->end();
}

bool ProcessState::become_context_manager(AIBinder* binder) {
    if (binder == nullptr || binder->is_remote()) return false;
    MutexLock lock(mutex_);
    if (server_ != nullptr) return false;  // must come before anything is served
    if (!prepare_dir(dir_)) return false;
    sweep_dead_endpoints(dir_);
    endpoint_name_ = kServiceManagerSocket;
    server_ = Server::listen_at(endpoint_path(endpoint_name_));
    if (server_ == nullptr) return false;
    remove_socket_at_end(endpoint_path(endpoint_name_));
    AIBinder_incStrong(binder);
    Export e{ndk::SpAIBinder(binder), {}, true};
    exports_.emplace(kContextObjectId, std::move(e));
    static_cast<LocalBinder*>(binder)->export_id = kContextObjectId;
    return true;
}

uint64_t ProcessState::export_for(LocalBinder* binder, pid_t holder) {
    ndk::SpAIBinder drop;  // released after the lock: it may run the object's destructor
    MutexLock lock(mutex_);
    uint64_t id = binder->export_id.load();
    if (id == 0) {
        id = next_export_id_++;
        binder->export_id = id;
    }
    auto [it, inserted] = exports_.try_emplace(id);
    if (inserted) {
        AIBinder_incStrong(binder);
        it->second.binder.set(binder);
    }
    if (holder != ::getpid() && server_ != nullptr && server_->watch_pid(holder)) {
        it->second.holds[holder] += 1;
    }
    if (!it->second.pinned && it->second.holds.empty()) {
        // The holder cannot be watched (it is gone): nothing keeps the object exported.
        drop = std::move(it->second.binder);
        exports_.erase(it);
    }
    return id;
}

void ProcessState::release(uint64_t id, pid_t holder, uint64_t count) {
    ndk::SpAIBinder drop;
    {
        MutexLock lock(mutex_);
        auto it = exports_.find(id);
        if (it == exports_.end()) return;
        auto h = it->second.holds.find(holder);
        if (h == it->second.holds.end()) return;
        h->second = count >= h->second ? 0 : h->second - count;
        if (h->second == 0) it->second.holds.erase(h);
        if (!it->second.pinned && it->second.holds.empty()) {
            drop = std::move(it->second.binder);
            exports_.erase(it);
        }
    }
    // Dropped outside the lock: the last reference runs the object's destructor.
}

binder_status_t ProcessState::acquire(uint64_t id, pid_t holder) {
    MutexLock lock(mutex_);
    auto it = exports_.find(id);
    if (it == exports_.end()) return STATUS_DEAD_OBJECT;
    if (holder == ::getpid() || it->second.pinned) return STATUS_OK;
    if (server_ == nullptr || !server_->watch_pid(holder)) return STATUS_DEAD_OBJECT;
    it->second.holds[holder] += 1;
    return STATUS_OK;
}

ndk::SpAIBinder ProcessState::find_export(uint64_t id) {
    MutexLock lock(mutex_);
    auto it = exports_.find(id);
    return it == exports_.end() ? ndk::SpAIBinder() : it->second.binder;
}

void ProcessState::drop_holder(pid_t holder) {
    std::vector<ndk::SpAIBinder> drop;
    {
        MutexLock lock(mutex_);
        for (auto it = exports_.begin(); it != exports_.end();) {
            it->second.holds.erase(holder);
            if (!it->second.pinned && it->second.holds.empty()) {
                drop.push_back(std::move(it->second.binder));
                it = exports_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

ndk::SpAIBinder ProcessState::binder_for(const ReceivedRef& ref, pid_t sender) {
    if (ref.endpoint == endpoint_name_) {
        ndk::SpAIBinder local = find_export(ref.object_id);
        return local;
    }
    ndk::SpAIBinder b = proxy_for(ref);
    // A forwarded reference: the owner counted no hold for this process, so ask for one (the
    // proxy returns it with the others in its release). The context object needs none.
    auto* proxy = static_cast<ProxyBinder*>(b.get());
    if (sender != 0 && ref.object_id != kContextObjectId && !proxy->remote->dead() &&
        proxy->remote->pid() != sender) {
        (void)proxy->remote->acquire_for(ref.object_id, ::getpid());
    }
    return b;
}

ndk::SpAIBinder ProcessState::proxy_for(const ReceivedRef& ref) {
    auto key = std::make_pair(ref.endpoint, ref.object_id);
    std::shared_ptr<Remote> remote;
    {
        MutexLock lock(mutex_);
        if (ndk::SpAIBinder b = existing_proxy(key); b.get() != nullptr) return b;
        if (auto it = remotes_.find(ref.endpoint); it != remotes_.end()) {
            remote = it->second.lock();
            if (remote && remote->dead()) remote.reset();
        }
    }
    if (!remote) remote = Remote::open(ref.endpoint);  // connects: outside the lock
    MutexLock lock(mutex_);
    if (ndk::SpAIBinder b = existing_proxy(key); b.get() != nullptr) return b;
    if (auto it = remotes_.find(ref.endpoint); it != remotes_.end()) {
        std::shared_ptr<Remote> existing = it->second.lock();
        if (existing && !existing->dead()) remote = existing;
    }
    remotes_[ref.endpoint] = remote;
    auto* proxy = new ProxyBinder(remote, ref.object_id, ref.descriptor);
    proxy->stability = ref.stability;
    proxy->received = 1;
    proxies_[key] = proxy->anchor;
    return ndk::SpAIBinder(proxy);
}

ndk::SpAIBinder ProcessState::existing_proxy(const std::pair<std::string, uint64_t>& key) {
    auto it = proxies_.find(key);
    AIBinder* b = it == proxies_.end() ? nullptr : promote(it->second);
    if (b != nullptr) static_cast<ProxyBinder*>(b)->received.fetch_add(1);
    return ndk::SpAIBinder(b);
}

void ProcessState::forget_proxy(ProxyBinder* proxy) {
    MutexLock lock(mutex_);
    auto it = proxies_.find(std::make_pair(proxy->remote->endpoint(), proxy->object_id));
    if (it != proxies_.end() && it->second == proxy->anchor) proxies_.erase(it);
    auto r = remotes_.find(proxy->remote->endpoint());
    if (r != remotes_.end() && r->second.expired()) remotes_.erase(r);
}

ndk::SpAIBinder ProcessState::context_object() {
    ndk::SpAIBinder stale;  // released after the lock: its destructor takes mutex_
    {
        MutexLock lock(mutex_);
        if (context_proxy_.get() != nullptr && context_proxy_pid_ != ::getpid()) {
            // A forked child: the connection is the parent's. Left alone (not closed, not
            // released), it is never used here.
            (void)context_proxy_.release();
            proxies_.erase(std::make_pair(std::string(kServiceManagerSocket), kContextObjectId));
            remotes_.erase(kServiceManagerSocket);
        }
        if (context_proxy_.get() != nullptr) {
            auto* proxy = static_cast<ProxyBinder*>(context_proxy_.get());
            if (!proxy->remote->dead()) return context_proxy_;
            stale = std::move(context_proxy_);
        }
    }
    stale = ndk::SpAIBinder();
    ReceivedRef ref{kContextObjectId, Stability::kLocal, kServiceManagerSocket,
                    "qelvo.os.IServiceManager"};
    ndk::SpAIBinder b = binder_for(ref);
    // Only a live proxy is kept: this process's own manager object needs no connection, and
    // a manager not reached yet is looked for again on the next call.
    if (b.get() == nullptr || !b.get()->is_remote() ||
        static_cast<ProxyBinder*>(b.get())->remote->dead()) {
        return b;
    }
    MutexLock lock(mutex_);
    if (context_proxy_.get() == nullptr) {
        context_proxy_ = b;
        context_proxy_pid_ = ::getpid();
    }
    return b;
}

void ProcessState::forget_context_object(AIBinder* stale) {
    ndk::SpAIBinder drop;
    MutexLock lock(mutex_);
    if (context_proxy_.get() == stale) drop = std::move(context_proxy_);
}  // the lock is released before `drop` goes

}  // namespace qelvo::binder
