// The serving side of this process's endpoint: a listening socket, one thread per accepted
// connection, and a count of slots that bounds how many transactions run at once.
//
// Threads: an acceptor thread blocks in accept; each connection's thread blocks in recvmsg on
// it, and for each message takes a slot, handles it, gives the slot back and sends the reply
// (one recvmsg and at most one sendmsg per message). One connection's messages are thus handled in
// order, different connections in parallel up to the slot count (the pool size). A thread serving a
// transaction gives its slot up while it waits on another process (ServingSlotRelease), so nested
// calls back into this process always find a slot.
//
// Limits: a peer process may hold kMaxConnectionsPerPeer connections and the endpoint
// kMaxConnections in all, so no peer makes unbounded threads. A connection past either limit
// takes the place of the least recently used idle connection (of that peer, or of anyone),
// which is shut down: idle connections cannot keep a new client out. When every connection is
// in a transaction, the new one is refused: it gets one kReply with STATUS_WOULD_BLOCK, then
// is closed. A peer of another user (SO_PEERCRED) is closed at once.
//
// Ending (end()): the listening socket and every connection are shut down, so the acceptor and
// the connection threads leave (a transaction being handled finishes, its reply may be lost);
// join() then returns once they have, or after kEndDeadline.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <semaphore>
#include <string>

#include "qelvo/mutex.h"
#include "socket_io.h"

namespace qelvo::binder {

inline constexpr size_t kMaxConnectionsPerPeer = 64;
inline constexpr size_t kMaxConnections = 512;
// How long join() waits for the threads to leave once the server is ended.
inline constexpr std::chrono::seconds kEndDeadline{10};

class Server {
  public:
    // Listens at `path` (replacing a stale socket file) and starts accepting, with one slot;
    // null on failure. The server lives for the rest of the process and is never deleted.
    static Server* listen_at(const std::string& path);

    // Raises the number of slots to `n` (never lowers it).
    void set_slots(uint32_t n) EXCLUDES(mutex_);
    uint32_t slots() const { return slots_.load(std::memory_order_relaxed); }
    // The calling thread joins the pool: one more slot, and the thread blocks until end() is
    // called, then until the acceptor and every connection thread have left (at most
    // kEndDeadline). Any thread; several may join.
    void join() EXCLUDES(mutex_);
    // Stops serving: no connection is accepted any more and the open ones are shut down. Any
    // thread, idempotent; not async-signal-safe.
    void end() EXCLUDES(mutex_);
    // Watches `pid` so that its holds drop when it exits. False when it is already gone.
    bool watch_pid(pid_t pid) EXCLUDES(mutex_);

  private:
    struct Peer {
        pid_t pid;
        uid_t uid;
    };

    struct Outgoing;

    // A connection's entry while its thread runs (in open_).
    struct Connection {
        int fd;              // owned by the serving thread, which removes the entry first
        pid_t pid;
        bool busy = false;   // between a message's arrival and its reply
        bool evicted = false;
        uint64_t last_used;  // a tick of use_clock_, higher is more recent
    };

    Server() = default;
    void accept_loop() EXCLUDES(mutex_);
    // Makes room for a connection of `pid` when a limit is reached, shutting down the least
    // recently used idle connection; false when there is none to shut.
    bool make_room(pid_t pid) REQUIRES(mutex_);
    void count_out(uint64_t id) REQUIRES(mutex_);
    void serve(Fd connection, Peer peer, uint64_t id) EXCLUDES(mutex_);
    // Handles one message, leaving any reply in *reply; false when the connection must be
    // dropped.
    // Its descriptors are taken from *fds (closed when it is dropped).
    bool handle(const Peer& peer, std::span<const uint8_t> bytes, std::vector<Fd>* fds,
                Outgoing* reply);
    void on_pid_exit(pid_t pid) EXCLUDES(mutex_);

    std::string path_;
    Fd listen_;
    std::counting_semaphore<> free_slots_{1};
    std::atomic<uint32_t> slots_{1};  // total made; only grows (set_slots, join)

    Mutex mutex_;
    std::condition_variable ended_or_left_;  // end() called, or a thread left; with mutex_
    bool ending_ GUARDED_BY(mutex_) = false;
    bool accepting_ GUARDED_BY(mutex_) = true;  // the acceptor runs
    std::map<pid_t, size_t> connections_ GUARDED_BY(mutex_);  // per peer pid
    size_t connection_total_ GUARDED_BY(mutex_) = 0;
    std::map<uint64_t, Connection> open_ GUARDED_BY(mutex_);  // by id
    uint64_t next_connection_id_ GUARDED_BY(mutex_) = 1;
    uint64_t use_clock_ GUARDED_BY(mutex_) = 0;
    std::map<pid_t, uint64_t> pid_watches_ GUARDED_BY(mutex_);  // pid -> watch id
};

// Frees the slot of the transaction this thread serves (if any) for the life of the object:
// used around waits on another process.
class ServingSlotRelease {
  public:
    ServingSlotRelease();
    ~ServingSlotRelease();
    ServingSlotRelease(const ServingSlotRelease&) = delete;
    ServingSlotRelease& operator=(const ServingSlotRelease&) = delete;

  private:
    std::counting_semaphore<>* released_;
};

}  // namespace qelvo::binder
