// Ending the thread pool on request or on SIGTERM/SIGINT (host only).
#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>

#include "process_state.h"
#include "qelvo/binder_host.h"
#include "socket_cleanup.h"

namespace qelvo {

void end_thread_pool() { binder::ProcessState::get().end_pool(); }

bool end_thread_pool_on_termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigset_t old;
    if (::pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return false;
    try {
        // Signals stay pending while blocked; sigwait takes them here, so no handler runs and
        // the pool is ended from an ordinary thread.
        std::thread([set] {
            int sig = 0;
            while (::sigwait(&set, &sig) != 0) {
            }
            end_thread_pool();
            // A second signal while ending does what the signal does by default.
            while (::sigwait(&set, &sig) != 0) {
            }
            binder::end_by_signal(sig);
        }).detach();
    } catch (const std::system_error&) {
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return false;
    }
    return true;
}

}  // namespace qelvo
