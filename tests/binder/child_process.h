// A child program for multi-process tests: killed and reaped when the test lets go of it, and
// killed by the kernel if the test process dies first.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace qelvo::binder_test {

class ChildProcess {
  public:
    // Runs argv[0] with `argv`; with `run_as` set, as that uid and gid with no supplementary
    // groups (the caller must be root).
    explicit ChildProcess(std::vector<std::string> argv, std::optional<uid_t> run_as = {}) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (run_as &&
                (setgroups(0, nullptr) != 0 || setgid(*run_as) != 0 || setuid(*run_as) != 0)) {
                _exit(126);
            }
            dup2(out[1], STDOUT_FILENO);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        stdout_ = out[0];
    }
    ~ChildProcess() {
        kill_and_wait();
        if (stdout_ >= 0) close(stdout_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The child's first line of output (blocks until it writes one or exits).
    std::string read_line() {
        std::string line;
        char c;
        while (read(stdout_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void kill_and_wait() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

}  // namespace qelvo::binder_test
