// A program started for a multi-process test: its own environment additions, its standard
// output and error captured through pipes, killed (SIGKILL) and reaped by the destructor if it
// is still running, so no failure path leaves a process behind or hangs the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qelvo::testing {

class SpawnedProcess {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts `argv[0]` with `env` added to (or replacing entries of) this process's
    // environment. started() is false when the program could not be run.
    SpawnedProcess(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

        std::vector<std::string> env_strings;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (env.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
        }
        for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto& s : argv_copy) args.push_back(s.data());
        args.push_back(nullptr);

        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }

    ~SpawnedProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    // Reads output until a complete line of standard error (or output) satisfies `match`, the
    // stream ends or `timeout` passes. The line, or nullopt.
    template <typename Match>
    std::optional<std::string> wait_for_err_line(Match match, std::chrono::milliseconds timeout) {
        return wait_for_line(err_fd_, err_, err_seen_, match, timeout);
    }
    template <typename Match>
    std::optional<std::string> wait_for_out_line(Match match, std::chrono::milliseconds timeout) {
        return wait_for_line(out_fd_, out_, out_seen_, match, timeout);
    }

    // The exit status once the program has ended within `timeout`, reading its output to the
    // end; nullopt if it is still running or ended by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (pid_ > 0) {
            drain(out_fd_, out_, 0);
            drain(err_fd_, err_, 0);
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                drain_to_end();
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return std::nullopt;
            }
            if (r < 0 || Clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polls a deadline
        }
        return std::nullopt;
    }

    // Everything read so far.
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            result.push_back(text.substr(start, nl - start));
        }
        return result;
    }

  private:
    // Reads what is available within `timeout_ms` (0: only what is there now). False at EOF.
    static bool drain(int fd, std::string& buffer, int timeout_ms) {
        if (fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return true;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n <= 0) return n < 0 && errno == EINTR;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    void drain_to_end() {
        // The program has exited: its pipes end once every copy of the write side is closed.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        bool out_open = true, err_open = true;
        while ((out_open || err_open) && Clock::now() < deadline) {
            if (out_open) out_open = drain(out_fd_, out_, 10);
            if (err_open) err_open = drain(err_fd_, err_, 10);
        }
    }

    template <typename Match>
    std::optional<std::string> wait_for_line(int fd, std::string& buffer, size_t& seen, Match match,
                                             std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            for (size_t nl; (nl = buffer.find('\n', seen)) != std::string::npos;) {
                std::string line = buffer.substr(seen, nl - seen);
                seen = nl + 1;
                if (match(line)) return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            if (!drain(fd, buffer, static_cast<int>(std::min<int64_t>(left.count(), 100)))) {
                // End of stream: whatever complete lines remain were examined above.
                if (buffer.find('\n', seen) == std::string::npos) return std::nullopt;
            }
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_, err_;
    size_t out_seen_ = 0, err_seen_ = 0;
};

}  // namespace qelvo::testing
