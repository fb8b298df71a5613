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

// Whether a binder (local, or a proxy received from another process) carries the VINTF mark.
bool binder_is_vintf_stable(AIBinder* binder);

}  // namespace qelvo
