// A remote process's endpoint as seen from this process: a pool of connections for calls, a
// watch on the owner process (its pidfd) whose exit means the owner died, and the death links of
// its proxies.
//
// Thread-safe. A call takes an idle connection (or opens one) for its whole round trip, so
// several threads call in parallel on separate connections; at most kMaxConnectionsPerRemote are
// open at once (below the server's per-peer limit), and a call past that waits for one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>

#include "binder_impl.h"
#include "message_codec.h"
#include "qelvo/mutex.h"
#include "socket_io.h"

namespace qelvo::binder {

inline constexpr size_t kMaxConnectionsPerRemote = 32;

class Remote : public std::enable_shared_from_this<Remote> {
  public:
    // Connects to `endpoint` at once; a Remote that cannot connect starts dead.
    static std::shared_ptr<Remote> open(const std::string& endpoint);
    ~Remote();
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;

    const std::string& endpoint() const { return endpoint_; }
    pid_t pid() const { return pid_; }
    bool dead() const { return dead_.load(std::memory_order_acquire); }

    // One transaction on `object`; `out` gets the reply unless oneway. STATUS_DEAD_OBJECT once
    // the owner is gone.
    binder_status_t transact(uint64_t object, transaction_code_t code, const AParcel& in,
                             AParcel* out, bool oneway);
    // Returns `count` received references of `object` to the owner; best effort.
    void release(uint64_t object, uint64_t count);
    // Asks the owner to hold `object` for process `holder` (a reference is being forwarded).
    binder_status_t acquire_for(uint64_t object, pid_t holder);

    binder_status_t link(AIBinder* proxy, AIBinder_DeathRecipient* recipient, void* cookie)
        EXCLUDES(mutex_);
    binder_status_t unlink(AIBinder* proxy, AIBinder_DeathRecipient* recipient, void* cookie)
        EXCLUDES(mutex_);
    // Drops the links of a proxy that is going away, telling each recipient it was unlinked.
    void unlink_all(AIBinder* proxy) EXCLUDES(mutex_);

    // Marks the owner dead once: closes idle connections and fires every death link.
    void mark_dead() EXCLUDES(mutex_);

  private:
    explicit Remote(std::string endpoint);

    struct Link {
        AIBinder* proxy;  // identity only
        std::shared_ptr<RecipientState> recipient;
        void* cookie;
    };

    // A connection for one round trip, or an empty Fd with *status saying why: the owner is
    // dead, or did not accept in time. *reused tells an idle one (which the owner may have shut
    // since: no system call checks it) from one just opened. Each taken connection is given
    // back (kept idle) or dropped (closed) exactly once.
    Fd take_connection(binder_status_t* status, bool* reused) EXCLUDES(mutex_);
    void give_back(Fd connection) EXCLUDES(mutex_);
    void drop(Fd connection) EXCLUDES(mutex_);
    // Where a round trip receives its reply; one per thread and kind of call, reused.
    struct ReplySpace {
        RecvBuffer buffer;
        Decoded reply;
        std::vector<Fd> fds;  // the reply's descriptors until its parcel takes them
    };
    // Sends a request and, unless oneway, waits for the kReply in *space and builds it into
    // *reply_parcel (the status only when null). `space` may be null when oneway.
    binder_status_t round_trip(const std::vector<uint8_t>& request, std::span<const int> fds,
                               bool oneway, AParcel* reply_parcel, ReplySpace* space);

    const std::string endpoint_;
    std::string path_;
    pid_t pid_ = 0;
    std::atomic<bool> dead_{false};
    uint64_t watch_id_ = 0;

    Mutex mutex_;
    std::condition_variable idle_or_dead_;
    std::vector<Fd> idle_ GUARDED_BY(mutex_);
    size_t open_ GUARDED_BY(mutex_) = 0;  // connections idle or in use
    std::vector<Link> links_ GUARDED_BY(mutex_);
};

}  // namespace qelvo::binder
