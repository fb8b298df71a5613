// This process's binder state: its endpoint and the serving thread pool, the table of local
// objects handed to other processes (with who holds them), and the one proxy per remote object.
//
// Lifetime of an exported object: every reference sent to process P adds one hold for P; P
// returns what it received in a release message when its proxy goes, and all of P's holds drop
// when P exits (watched with a pidfd). The table keeps a strong reference while any hold is left.
//
// Thread-safe; a process-wide singleton that is never destroyed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <android/binder_auto_utils.h>

#include "binder_impl.h"
#include "qelvo/mutex.h"
#include "wire_format.h"

namespace qelvo::binder {

class Server;
class Remote;

struct ReceivedRef {
    uint64_t object_id;
    Stability stability;
    std::string endpoint;
    std::string descriptor;
};

class ProcessState {
  public:
    static ProcessState& get();

    const std::string& endpoint_name() const { return endpoint_name_; }
    std::string endpoint_path(const std::string& name) const;

    // Thread pool.
    bool set_max_threads(uint32_t n) EXCLUDES(mutex_);
    void start_pool() EXCLUDES(mutex_);
    bool pool_started() const EXCLUDES(mutex_);
    // Blocks until end_pool(); then lets go of every exported object (no other process can
    // reach them any more) and returns.
    void join_pool() EXCLUDES(mutex_);
    // Ends serving (Server::end), now or as soon as the endpoint exists. Any thread.
    void end_pool() EXCLUDES(mutex_);
    // Makes sure this process serves its endpoint (one transaction at a time until the pool
    // starts) before a reference to a local binder leaves it. False when the endpoint cannot be
    // created.
    bool ensure_serving() EXCLUDES(mutex_);
    bool become_context_manager(AIBinder* binder) EXCLUDES(mutex_);

    // Exports.
    uint64_t export_for(LocalBinder* binder, pid_t holder) EXCLUDES(mutex_);
    void release(uint64_t id, pid_t holder, uint64_t count) EXCLUDES(mutex_);
    binder_status_t acquire(uint64_t id, pid_t holder) EXCLUDES(mutex_);
    ndk::SpAIBinder find_export(uint64_t id) EXCLUDES(mutex_);
    void drop_holder(pid_t holder) EXCLUDES(mutex_);

    // Proxies and remotes.
    // The binder for a received reference. When `sender` (non-zero) is not the reference's
    // owner, this process asks the owner to hold the object for it before returning: the
    // sender's own hold keeps the object alive until then, as long as the sender keeps it
    // while its message is handled.
    ndk::SpAIBinder binder_for(const ReceivedRef& ref, pid_t sender = 0) EXCLUDES(mutex_);
    void forget_proxy(ProxyBinder* proxy) EXCLUDES(mutex_);
    std::shared_ptr<Remote> remote_for(const std::string& endpoint);
    // The service manager's object. Its proxy (and so its connection) is kept for the life of
    // the process and made again once the manager is found dead, so a restarted manager is
    // reached by the next call.
    ndk::SpAIBinder context_object() EXCLUDES(mutex_);
    // Drops the kept proxy when it is `stale`: a call on it found the manager gone.
    void forget_context_object(AIBinder* stale) EXCLUDES(mutex_);

  private:
    ProcessState();
    // The one proxy for a remote reference, made (and its endpoint opened) on first sight.
    ndk::SpAIBinder proxy_for(const ReceivedRef& ref) EXCLUDES(mutex_);
    // The live proxy already made for `key`, if any (counting one more reception).
    ndk::SpAIBinder existing_proxy(const std::pair<std::string, uint64_t>& key) REQUIRES(mutex_);

    struct Export {
        ndk::SpAIBinder binder;
        std::map<pid_t, uint64_t> holds;
        bool pinned = false;
    };

    std::string dir_;
    std::string endpoint_name_;

    mutable Mutex mutex_;
    Server* server_ GUARDED_BY(mutex_) = nullptr;  // never deleted
    uint32_t max_threads_ GUARDED_BY(mutex_) = 15;
    bool pool_started_ GUARDED_BY(mutex_) = false;
    bool ending_ GUARDED_BY(mutex_) = false;  // end_pool called
    uint64_t next_export_id_ GUARDED_BY(mutex_) = kContextObjectId + 1;
    std::map<uint64_t, Export> exports_ GUARDED_BY(mutex_);
    std::map<std::pair<std::string, uint64_t>, std::shared_ptr<WeakAnchor>> proxies_
        GUARDED_BY(mutex_);
    std::map<std::string, std::weak_ptr<Remote>> remotes_ GUARDED_BY(mutex_);
    ndk::SpAIBinder context_proxy_ GUARDED_BY(mutex_);
    pid_t context_proxy_pid_ GUARDED_BY(mutex_) = 0;
};

// The caller of the transaction this thread serves (set by the server while it dispatches).
struct CallingIdentity {
    pid_t pid;
    uid_t uid;
};
CallingIdentity& calling_identity();

}  // namespace qelvo::binder
