// Host-runtime facts outside the NDK surface: where the sockets live, and the hooks the
// service manager daemon needs.
#pragma once

#include <string>

#include <android/binder_ibinder.h>

namespace qelvo {

// QELVO_BINDER_DIR, else $XDG_RUNTIME_DIR/qelvo-binder, else /tmp/qelvo-binder-<uid>.
std::string binder_dir();

// The well-known socket name of the service manager inside binder_dir().
inline constexpr const char* kServiceManagerSocket = "servicemanager";

// Serves `binder` (a local binder) as the context object at the well-known socket, so that
// AServiceManager_* calls of every process reach it. Call once, before starting the pool.
// Returns false when the socket cannot be made (for example another manager is running).
bool become_context_manager(AIBinder* binder);

// Ends this process's binder thread pool, a host-only call (the platform's pool never ends):
// the endpoint stops accepting and its open connections are shut down, so a call in flight may
// fail; once the threads serving them have left (or after a bounded wait),
// ABinderProcess_joinThreadPool returns, having let go of the objects it exported. Any
// thread; not async-signal-safe. Called before the pool is joined, the join returns at once.
void end_thread_pool();

// Makes SIGTERM and SIGINT end the thread pool (end_thread_pool) instead of the process: blocks
// both in the calling thread and starts a thread that waits for them. Call it first in main,
// before any other thread starts, so every thread inherits the mask. A second signal ends the
// process by that signal, after removing its socket files. False when the thread cannot start
// (the mask is then restored).
bool end_thread_pool_on_termination_signals();

// Whether a binder (local, or a proxy received from another process) carries the VINTF mark.
bool binder_is_vintf_stable(AIBinder* binder);

}  // namespace qelvo
