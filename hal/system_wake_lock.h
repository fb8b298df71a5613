// The system's wake lock, as the service takes it while wake-up events wait for the framework.
// One implementation per build, chosen by the build files: on a host (system_wake_lock_host.cpp)
// there is no kernel wake lock and both calls do nothing, the state lives in WakeLockLedger and
// shows in describe; a device build supplies a file whose calls are libhardware_legacy's
// acquire_wake_lock(PARTIAL_WAKE_LOCK, kSystemWakeLockName) and
// release_wake_lock(kSystemWakeLockName).
//
// Called with the held/released transitions only, in order, from any thread but never two at
// once (WakeLockKeeper serialises them). Never throws.
#pragma once

namespace qelvo {

inline constexpr const char* kSystemWakeLockName = "qelvo_sensors_wake_lock";

void acquire_system_wake_lock() noexcept;
void release_system_wake_lock() noexcept;

}  // namespace qelvo
