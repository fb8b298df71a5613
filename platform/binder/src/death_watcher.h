// One background thread per process that watches process descriptors (pidfds) and runs a
// callback once when the process exits: the owner of a remote endpoint (its proxies die), or a
// process holding references to our objects (its holds drop).
//
// Callbacks run on the watcher thread, outside any lock of the watcher, and may call back into
// it (watch, unwatch). The thread runs no transaction and never waits on another process.
#pragma once

#include <cstdint>
#include <functional>

#include "socket_io.h"

namespace qelvo::binder {

// Watches `pidfd`; `on_exit` runs once when the process exits, after which the descriptor is
// closed. Returns an id for unwatch_death(), or 0 when the descriptor cannot be watched.
// Starts the thread lazily.
uint64_t watch_death(Fd pidfd, std::function<void()> on_exit);
// Stops watching and closes the descriptor; no-op when the callback already ran or is running.
void unwatch_death(uint64_t id);

// A pidfd for `pid` (close-on-exec), or an empty Fd when the process is gone.
Fd open_pidfd(pid_t pid);

}  // namespace qelvo::binder
