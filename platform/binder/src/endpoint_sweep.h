// Removing the endpoint sockets of processes that are gone (killed by SIGKILL, or by a signal
// no handler could clean up after), so a binder folder used all day does not fill with them.
#pragma once

#include <string>

namespace qelvo::binder {

// Unlinks, in `dir`, each endpoint socket whose owner is gone. Called when this process starts
// to serve, before its own endpoint exists. A file is removed only when all of these hold:
//   - its name has the runtime's endpoint form "p<pid>-<8 hex digits>" (the manager's socket
//     and any other file are left alone);
//   - it is a socket owned by this user (lstat);
//   - a connection to it is refused (ECONNREFUSED): nobody listens there;
//   - and the process in its name is gone (kill(pid, 0) fails with ESRCH) or the file is older
//     than kQuietSeconds, so a socket bound a moment ago whose owner has not called listen()
//     yet is never taken, whatever became of the pid.
// A live listener answers the connection (or finds its backlog full) and is kept. At most
// kMaxEntries directory entries are looked at per call, so the cost stays bounded.
void sweep_dead_endpoints(const std::string& dir);

inline constexpr int kQuietSeconds = 10;
inline constexpr int kMaxEntries = 4096;

}  // namespace qelvo::binder
