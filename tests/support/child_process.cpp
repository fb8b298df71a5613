/*
 * Starts a child process with its standard output and error captured through pipes, then watches,
 * signals, reaps and drains it from the parent. Both constructors go through start_fork, which
 * returns true only in the child; the child then optionally takes another uid through become and
 * either execs the program or runs its body. In the parent, pid_ stays positive until reap records
 * an exit status or ending signal and sets it to -1, and every other method checks that. Output is
 * appended to each Stream's text by drain, either while waiting for the child to end or afterwards
 * in drain_to_end, which is bounded so a leftover write end cannot hang the test.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace qelvo::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env,
                           std::optional<uid_t> run_as) {
    // An empty argv makes no child: pid_ stays -1, so started() is false.
    if (argv.empty()) return;
    // Everything the child needs is built before the fork: after it, only async-signal-safe
    // calls until exec.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Inherited entries whose name is given in env are dropped; the name is the part before
        // '=', and an entry without '=' is compared whole because find gives npos and substr then
        // takes everything.
        if (env.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // execve takes non-const char pointers, so args point into this copy rather than into the
    // caller's strings.
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    // In the parent, and on a pipe failure, start_fork returns false, so only the child goes on to
    // exec.
    if (!start_fork()) return;
    if (run_as) become(*run_as);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
}

bool ChildProcess::start_fork() {
    int out[2], err[2];
    // O_CLOEXEC keeps the original pipe ends out of the executed program; the dup2 copies on
    // descriptors 1 and 2 do not carry the flag, so only those survive exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    const pid_t parent = ::getpid();
    // On fork failure pid_ is -1 and the parent path below still runs: it closes the write ends,
    // so the kept read ends see EOF at once.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(120);  // the parent died before the line above
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        return true;
    }
    ::close(out[1]);
    ::close(err[1]);
    out_.fd = out[0];
    err_.fd = err[0];
    return false;
}

void ChildProcess::become(uid_t uid) {
    // Groups and gid are changed before the uid, because once setuid drops root the process can no
    // longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
}

ChildProcess::~ChildProcess() {
    kill_and_wait();
    if (out_.fd >= 0) ::close(out_.fd);
    if (err_.fd >= 0) ::close(err_.fd);
}

void ChildProcess::signal(int sig) const {
    if (pid_ <= 0) return;
    if (sig == SIGKILL) sigkill_sent_ = true;
    ::kill(pid_, sig);
}

void ChildProcess::kill_and_wait() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // The blocking reap waits for the killed child to be collected, so kill_and_wait leaves no
    // zombie behind.
    reap(0);
}

void ChildProcess::close_out() {
    if (out_.fd < 0) return;
    ::close(out_.fd);
    out_.fd = -1;
}

std::string ChildProcess::read_line() {
    // A line that does not come within 30 s, or a stream that ends first, gives an empty string,
    // the same as an empty line.
    return wait_for_out_line([](const std::string&) { return true; }, std::chrono::seconds(30))
        .value_or("");
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ > 0) {
        // A pidfd becomes readable when the child ends; output is read meanwhile, so a child
        // writing more than a pipe holds cannot stall.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        // Without a pidfd the method returns at once, without reading any output.
        if (pidfd < 0) return std::nullopt;
        const auto deadline = Clock::now() + timeout;
        bool out_open = out_.fd >= 0, err_open = err_.fd >= 0;
        for (;;) {
            pollfd p[3] = {{pidfd, POLLIN, 0},
                           {out_open ? out_.fd : -1, POLLIN, 0},
                           {err_open ? err_.fd : -1, POLLIN, 0}};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0) break;
            const int r = ::poll(p, 3, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            // A poll timeout, or an error other than EINTR, ends the wait with pid_ still
            // positive, so nullopt is returned below.
            if (r <= 0) break;
            // drain gives false at EOF; the stream's slot then becomes -1, which poll skips.
            if (p[1].revents != 0) out_open = drain(out_, 0);
            if (p[2].revents != 0) err_open = drain(err_, 0);
            if (p[0].revents != 0) {
                reap(0);
                break;
            }
        }
        ::close(pidfd);
        if (pid_ > 0) return std::nullopt;
    }
    drain_to_end();
    // status_ is empty when a signal ended the child, because reap sets only signal_ then.
    return status_;
}

bool ChildProcess::exited() {
    if (pid_ > 0) reap(WNOHANG);
    return pid_ <= 0;
}

std::optional<int> ChildProcess::terminate(std::chrono::milliseconds timeout) {
    if (pid_ > 0) {
        signal(SIGTERM);
        // wait_exit also gives nullopt for a child that the SIGTERM itself ended; pid_ > 0
        // separates that from one still running.
        if (!wait_exit(timeout).has_value() && pid_ > 0) kill_and_wait();
    }
    drain_to_end();
    return status_;
}

std::string ChildProcess::ending() const {
    if (status_) return "exit status " + std::to_string(*status_);
    if (signal_) return "signal " + std::to_string(*signal_);
    return "not ended";
}

bool ChildProcess::reap(int options) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, options);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG a running child gives 0 and an error gives -1; both leave pid_ and the recorded
    // ending unchanged.
    if (r != pid_) return false;
    pid_ = -1;
    if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
    return true;
}

bool ChildProcess::drain(Stream& s, int timeout_ms) {
    if (s.fd < 0) return false;
    pollfd p{s.fd, POLLIN, 0};
    // Nothing readable within the timeout, or a poll error, counts as still open.
    if (::poll(&p, 1, timeout_ms) <= 0) return true;
    char chunk[4096];
    const ssize_t n = ::read(s.fd, chunk, sizeof(chunk));
    // A read of 0 is EOF; an interrupted read counts as still open, any other error as closed.
    if (n <= 0) return n < 0 && errno == EINTR;
    s.text.append(chunk, static_cast<size_t>(n));
    return true;
}

void ChildProcess::drain_to_end() {
    // The child has ended: its pipes end once every copy of the write side is closed (a
    // grandchild may still hold one, hence the bound).
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    bool out_open = out_.fd >= 0, err_open = err_.fd >= 0;
    // Each round waits up to 10 ms on each open stream, until both reach EOF or the 2 s bound
    // passes.
    while ((out_open || err_open) && Clock::now() < deadline) {
        if (out_open) out_open = drain(out_, 10);
        if (err_open) err_open = drain(err_, 10);
    }
}

std::optional<std::string> ChildProcess::next_line(Stream& s) {
    const size_t nl = s.text.find('\n', s.seen);
    if (nl == std::string::npos) return std::nullopt;
    std::string line = s.text.substr(s.seen, nl - s.seen);
    // seen moves past the newline only, so an unfinished last line is examined again once its
    // newline arrives.
    s.seen = nl + 1;
    return line;
}

std::vector<std::string> ChildProcess::lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    // Text after the last newline is not returned: "a\nb" gives {"a"}.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        result.push_back(text.substr(start, nl - start));
    }
    return result;
}

}  // namespace qelvo::testing
