#include "socket_cleanup.h"

#include <signal.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "qelvo/mutex.h"

namespace qelvo::binder {

namespace {

// Fixed storage: the signal handler may only read memory that is already in place.
constexpr int kMaxPaths = 4;
constexpr size_t kPathSize = sizeof(sockaddr_un{}.sun_path);
char g_paths[kMaxPaths][kPathSize];
std::atomic<int> g_count{0};
Mutex g_mutex;  // serialises registrations; the signal handler reads without it

void remove_all() {
    const int n = g_count.load();
    for (int i = 0; i < n; ++i) ::unlink(g_paths[i]);
}

void on_signal(int sig) {
    remove_all();  // unlink is async-signal-safe
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Installs the handler only where the disposition is still the default.
void install_for(int sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void end_by_signal(int sig) {
    remove_all();
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // not reached: the default action of each of these signals ends it
}

void remove_socket_at_end(const std::string& path) {
    MutexLock lock(g_mutex);
    const int n = g_count.load();
    if (n >= kMaxPaths || path.size() >= kPathSize) return;
    std::memcpy(g_paths[n], path.c_str(), path.size() + 1);
    g_count.store(n + 1);  // published after the bytes, for the handler
    if (n == 0) {
        std::atexit(remove_all);
        // The signals whose default action ends a process and that it commonly gets: a kill,
        // Ctrl-C, Ctrl-\ (its core dump still happens: the signal is raised again), a closed
        // terminal, and a write to a closed pipe.
        for (const int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) install_for(sig);
    }
}

}  // namespace qelvo::binder
