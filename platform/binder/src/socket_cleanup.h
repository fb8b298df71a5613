// Socket files of this process removed when it ends: at a normal exit, and on SIGTERM, SIGINT,
// SIGQUIT, SIGHUP or SIGPIPE when the program has not installed its own handler for it nor
// ignores it (a program that handles one ends normally, so the exit path removes them). After
// removing, the signal is raised again with its default action, so the process still ends by
// that signal. What SIGKILL leaves, the next process to serve in the folder removes
// (endpoint_sweep.h).
#pragma once

#include <string>

namespace qelvo::binder {

// Remembers `path` for removal. At most a few paths per process; extra ones are ignored.
void remove_socket_at_end(const std::string& path);

// Removes the remembered socket files and ends the process by `sig` (its default action),
// from the calling thread, whichever signals the other threads block.
[[noreturn]] void end_by_signal(int sig);

}  // namespace qelvo::binder
