// The serving side of this process's endpoint: a listening socket and its connections in one
// epoll set, served by pool threads.
//
// Every source is registered EPOLLONESHOT: a thread that takes an event owns that source until
// it re-arms it, so one connection's messages are handled in order by one thread at a time,
// while different connections run in parallel on different threads. A thread handles one
// message per wake-up (one receive call), then re-arms.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "socket_io.h"

namespace qelvo::binder {

class Server {
  public:
    // Listens at `path` (replacing a stale socket file); null on failure. The server lives for
    // the rest of the process with its threads and is never deleted.
    static Server* listen_at(const std::string& path);

    // Starts `n` more detached serving threads.
    void spawn(uint32_t n);
    uint32_t spawned() const { return spawned_.load(); }
    // Serves on the calling thread; does not return.
    void run();
    // Watches `pid` so that its holds drop when it exits. False when it is already gone.
    bool watch_pid(pid_t pid);

  private:
    enum class Kind { kListen, kConnection, kPid };
    struct Source {
        Kind kind;
        Fd fd;
        pid_t pid = 0;
        uid_t uid = 0;
    };

    Server() = default;
    bool add(Source* s, uint32_t events);
    void rearm(Source* s);
    void remove(Source* s);
    void on_accept(Source* s);
    void on_connection(Source* s);

    std::string path_;
    Fd epoll_;
    std::atomic<uint32_t> spawned_{0};
    std::mutex mutex_;
    std::map<Source*, std::unique_ptr<Source>> sources_;  // guarded by mutex_
    std::map<pid_t, Source*> pid_watches_;                // guarded by mutex_
};

}  // namespace qelvo::binder
