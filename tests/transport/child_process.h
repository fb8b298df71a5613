// A forked child for multi-process tests: it runs one function and _exits with its result,
// dies with the parent (PR_SET_PDEATHSIG), and is killed and reaped by the destructor if
// it has not been reaped yet, so no failure path leaves a zombie or a hang.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

namespace qelvo::testing {

class ChildProcess {
  public:
    template <typename F>
    explicit ChildProcess(F body) {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(120);
            ::_exit(body());
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // The exit status once the child has ended within `timeout`; nullopt if it is still
    // running (it is then killed by the destructor) or was ended by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        if (pid_ > 0) {
            // A pidfd becomes readable when the child ends: poll it with the deadline.
            const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
            if (pidfd < 0) return std::nullopt;
            pollfd p{pidfd, POLLIN, 0};
            int r = 0;
            do {
                r = ::poll(&p, 1, static_cast<int>(timeout.count()));
            } while (r < 0 && errno == EINTR);
            ::close(pidfd);
            if (r > 0) reap(0);
        }
        return status_;
    }

    // Whether the child has ended (reaping it when it has), without waiting.
    bool exited() {
        if (pid_ > 0) reap(WNOHANG);
        return pid_ <= 0;
    }

  private:
    void reap(int options) {
        int status = 0;
        if (::waitpid(pid_, &status, options) != pid_) return;
        pid_ = -1;
        if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace qelvo::testing
