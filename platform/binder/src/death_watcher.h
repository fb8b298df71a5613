// One background thread per process that watches the watch connections of remotes and marks a
// remote dead when its connection hangs up (its owner exited).
#pragma once

#include <cstdint>
#include <memory>

#include "socket_io.h"

namespace qelvo::binder {

class Remote;

// Registers `connection` for `remote`; returns an id for unwatch(). Starts the thread lazily.
uint64_t watch_remote(std::weak_ptr<Remote> remote, Fd connection);
// Stops watching and closes the connection (no-op when it already fired).
void unwatch_remote(uint64_t id);

}  // namespace qelvo::binder
