// A child process for multi-process tests: a program started with its own environment
// additions (and, for a root test, another uid), or this process forked to run one function.
// Its standard output and error are captured through pipes; it dies with the thread that
// started it (PR_SET_PDEATHSIG) and is killed (SIGKILL) and reaped by the destructor if it is
// still running, so no failure path leaves a process behind or hangs the test.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qelvo::testing {

class ChildProcess {
  public:
    using Clock = std::chrono::steady_clock;

    // Runs the program `argv[0]` with `env` added to (or replacing entries of) this process's
    // environment; with `run_as`, as that uid and gid with no supplementary groups (the caller
    // must be root). started() is false when it could not be forked; a program that cannot be
    // executed exits 127 (126 when it cannot take the uid).
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          std::optional<uid_t> run_as = {});

    // Forks this process; the child runs `body` and _exits with what it returns (126 when it
    // cannot take `run_as`). The parent has threads: `body` should make system calls only.
    template <std::invocable F>
    explicit ChildProcess(F body, std::optional<uid_t> run_as = {}) {
        if (start_fork()) {
            if (run_as) become(*run_as);
            ::_exit(body());
        }
    }

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0 || status_.has_value(); }
    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Whether signal(SIGKILL) was called.
    bool sigkill_sent() const { return sigkill_sent_; }
    void kill_and_wait();

    // Reads output until a complete line of standard error (or output) satisfies `match`, the
    // stream ends or `timeout` passes. The line, or nullopt.
    template <typename Match>
    std::optional<std::string> wait_for_err_line(Match match, std::chrono::milliseconds timeout) {
        return wait_for_line(err_, match, timeout);
    }
    template <typename Match>
    std::optional<std::string> wait_for_out_line(Match match, std::chrono::milliseconds timeout) {
        return wait_for_line(out_, match, timeout);
    }
    // Closes this end of the child's standard output, unread, as `| head` does when it has had
    // enough: the child's next write to it fails (EPIPE, or SIGPIPE where not ignored).
    void close_out();
    // The next line of standard output; empty if none comes within 30 s.
    std::string read_line();

    // The exit status once the child has ended within `timeout`, reading its output to the
    // end; nullopt if it is still running or was ended by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // Whether the child has ended (reaping it when it has), without waiting.
    bool exited();
    // Ends the child as its stack does: SIGTERM, then up to `timeout` for it to end (reading
    // its output to the end); one still running then is killed (SIGKILL) and reaped. The exit
    // status, or nullopt when a signal ended it (that SIGKILL included).
    std::optional<int> terminate(std::chrono::milliseconds timeout);
    // How the child ended, for messages: "exit status N", "signal N", or "not ended".
    std::string ending() const;

    // Everything read so far.
    const std::string& out() const { return out_.text; }
    const std::string& err() const { return err_.text; }

    static std::vector<std::string> lines(const std::string& text);

  private:
    struct Stream {
        int fd = -1;
        std::string text;
        size_t seen = 0;  // how much of `text` wait_for_line has examined
    };

    // Forks with the output pipes in place; true in the child.
    bool start_fork();
    // In the child: takes `uid` as uid and gid with no supplementary groups, or _exits 126.
    static void become(uid_t uid);
    // Reads what is available within `timeout_ms` (0: only what is there now). False at EOF.
    static bool drain(Stream& s, int timeout_ms);
    void drain_to_end();
    bool reap(int options);
    // The next complete line of `s` not examined yet, if any.
    static std::optional<std::string> next_line(Stream& s);

    template <typename Match>
    std::optional<std::string> wait_for_line(Stream& s, Match& match,
                                             std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            while (auto line = next_line(s)) {
                if (match(*line)) return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            // At the end of the stream every complete line has been examined above.
            if (!drain(s, static_cast<int>(std::min<int64_t>(left.count(), 100)))) {
                if (s.text.find('\n', s.seen) == std::string::npos) return std::nullopt;
            }
        }
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::optional<int> signal_;  // the signal that ended it
    mutable bool sigkill_sent_ = false;
    Stream out_, err_;
};

}  // namespace qelvo::testing
