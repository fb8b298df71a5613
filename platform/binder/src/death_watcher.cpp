// The death-watch thread.
#include "death_watcher.h"

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "qelvo/mutex.h"

namespace qelvo::binder {

namespace {

class Watcher {
  public:
    Watcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        std::thread([this] { run(); }).detach();
    }

    uint64_t add(Fd fd, std::function<void()> on_exit) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        uint64_t id = next_id_++;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) return 0;
        entries_.emplace(id, Entry{std::move(fd), std::move(on_exit)});
        return id;
    }

    void remove(uint64_t id) EXCLUDES(mutex_) {
        Entry gone;  // destroyed after the lock: the callback may own references
        MutexLock lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd.get(), nullptr);
        gone = std::move(it->second);
        entries_.erase(it);
    }

  private:
    struct Entry {
        Fd fd;
        std::function<void()> on_exit;
    };

    void run() EXCLUDES(mutex_) {
        while (true) {
            epoll_event events[16];
            int n = ::epoll_wait(epoll_.get(), events, 16, -1);
            for (int i = 0; i < n; ++i) {
                // epoll_event is packed on x86-64: its u64 is read by value, never bound to a
                // reference (find's parameter), which would be misaligned.
                const uint64_t id = events[i].data.u64;
                Entry fired;
                {
                    MutexLock lock(mutex_);
                    auto it = entries_.find(id);
                    if (it == entries_.end()) continue;
                    // A pidfd only becomes readable when its process has exited.
                    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd.get(), nullptr);
                    fired = std::move(it->second);
                    entries_.erase(it);
                }
                fired.on_exit();
            }
        }
    }

    Fd epoll_;
    Mutex mutex_;
    uint64_t next_id_ GUARDED_BY(mutex_) = 1;
    std::map<uint64_t, Entry> entries_ GUARDED_BY(mutex_);
};

Watcher& watcher() {
    static Watcher* w = new Watcher;  // never destroyed: its thread runs until exit
    return *w;
}

}  // namespace

uint64_t watch_death(Fd pidfd, std::function<void()> on_exit) {
    if (pidfd.get() < 0) return 0;
    return watcher().add(std::move(pidfd), std::move(on_exit));
}

void unwatch_death(uint64_t id) {
    if (id != 0) watcher().remove(id);
}

Fd open_pidfd(pid_t pid) {
    if (pid <= 0) return Fd();
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // always close-on-exec
}

}  // namespace qelvo::binder
