// The death-watch thread.
#include "death_watcher.h"

#include <sys/epoll.h>

#include <map>
#include <mutex>
#include <thread>

#include "remote.h"

namespace qelvo::binder {

namespace {

class Watcher {
  public:
    Watcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        std::thread([this] { run(); }).detach();
    }

    uint64_t add(std::weak_ptr<Remote> remote, Fd fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t id = next_id_++;
        epoll_event ev{};
        ev.events = EPOLLRDHUP | EPOLLHUP | EPOLLIN;
        ev.data.u64 = id;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) return 0;
        entries_.emplace(id, Entry{std::move(remote), std::move(fd)});
        return id;
    }

    void remove(uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd.get(), nullptr);
        entries_.erase(it);
    }

  private:
    struct Entry {
        std::weak_ptr<Remote> remote;
        Fd fd;
    };

    void run() {
        while (true) {
            epoll_event events[16];
            int n = ::epoll_wait(epoll_.get(), events, 16, -1);
            for (int i = 0; i < n; ++i) {
                std::shared_ptr<Remote> remote;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    auto it = entries_.find(events[i].data.u64);
                    if (it == entries_.end()) continue;
                    // The owner never writes on a watch connection: any event is its end.
                    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd.get(), nullptr);
                    remote = it->second.remote.lock();
                    entries_.erase(it);
                }
                if (remote) remote->mark_dead();
            }
        }
    }

    Fd epoll_;
    std::mutex mutex_;
    uint64_t next_id_ = 1;               // guarded by mutex_
    std::map<uint64_t, Entry> entries_;  // guarded by mutex_
};

Watcher& watcher() {
    static Watcher* w = new Watcher;  // never destroyed: its thread runs until exit
    return *w;
}

}  // namespace

uint64_t watch_remote(std::weak_ptr<Remote> remote, Fd connection) {
    return watcher().add(std::move(remote), std::move(connection));
}

void unwatch_remote(uint64_t id) {
    if (id != 0) watcher().remove(id);
}

}  // namespace qelvo::binder
