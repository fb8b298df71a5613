// The built programs as a user runs them: command-line errors, one service manager per folder,
// socket files removed on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace qelvo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// A private binder folder for one test, removed afterwards.
class ProgramsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        root_ = tmp_.path();
        dir_ = root_ / "binder";
        ::setenv("QELVO_BINDER_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        for (const pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts `program` with `args`; standard output and error go to files under the root.
    pid_t start(const std::string& program, const std::vector<std::string>& args) {
        const std::string out = (root_ / ("out" + std::to_string(n_))).string();
        const std::string err = (root_ / ("err" + std::to_string(n_))).string();
        ++n_;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << program;
        if (rc == 0) started_.push_back(pid);
        last_out_ = out;
        last_err_ = err;
        return pid;
    }

    struct Result {
        int status = -1;  // exit status, or 128 + signal
        std::string out;
        std::string err;
    };

    Result finish(pid_t pid) {
        const std::string out = last_out_, err = last_err_;
        int raw = 0;
        EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
        std::erase(started_, pid);
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    Result run(const std::string& program, const std::vector<std::string>& args) {
        return finish(start(program, args));
    }

    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Waits (bounded by the program's own timeout) until the manager, and `name` if given,
    // answer.
    void wait_ready(const std::string& name = "") {
        std::vector<std::string> args{"wait", "--timeout", "20"};
        if (!name.empty()) args.push_back(name);
        const Result r = run(QELVO_SERVICE_BIN, args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::vector<std::string> files_in_dir() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        return names;
    }

    TempDir tmp_{"qelvo-programs"};  // removed after TearDown has stopped the programs
    fs::path root_;
    fs::path dir_;
    std::vector<pid_t> started_;
    int n_ = 0;
    std::string last_out_, last_err_;
};

constexpr const char* kInstance = "android.hardware.sensors.ISensors/default";
constexpr const char* kControlInstance = "vendor.qelvo.sensors.IQelvoControl/default";

// Every program: a bad argument gets one line on standard error, starting with the program's
// name and naming the argument, and exit status 2; help and version go to standard output.
// No service manager runs, so nothing here may wait on one.
TEST_F(ProgramsTest, CommandLineErrorsAndHelp) {
    const std::string sim = QELVO_SIM_BIN, ctl = QELVO_SENSORCTL_BIN, svc = QELVO_SERVICE_BIN,
                      sm = QELVO_SERVICEMANAGER_BIN, hal = QELVO_SENSORS_SERVICE_BIN;
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string first_words;  // of standard error; "" expects standard output instead
        int status;
    } cases[] = {
        {sim, {"--bogus"}, "qelvo-sim: The following argument was not expected: --bogus", 2},
        {sim, {"--seed"}, "qelvo-sim: --seed", 2},
        {sim, {"--seed=x", "--times", "0"}, "qelvo-sim: --seed: 'x'", 2},
        {sim, {"--help"}, "", 0},
        {sim, {"--version"}, "", 0},
        {ctl, {}, "qelvo-sensorctl: a command is required", 2},
        {ctl, {"watch"}, "qelvo-sensorctl: The following argument was not expected: watch", 2},
        {ctl, {"stream", "--help"}, "", 0},
        {ctl, {"stats", "-h"}, "", 0},
        {ctl, {"flush", "--help"}, "", 0},
        {ctl, {"--version"}, "", 0},
        {ctl, {"stream", "--sensors", "1,,4"}, "qelvo-sensorctl: --sensors: '1,,4'", 2},
        {ctl, {"stream", "--duration=nan"}, "qelvo-sensorctl: --duration: 'nan'", 2},
        {ctl, {"stream", "--duration", "1e9"}, "qelvo-sensorctl: --duration: '1e9'", 2},
        {ctl, {"list", "--format", "csv"}, "qelvo-sensorctl: --format: 'csv'", 2},
        {ctl, {"stats", "--format", "csv"}, "qelvo-sensorctl: --format: 'csv'", 2},
        {ctl, {"flush"}, "qelvo-sensorctl: HANDLE is required", 2},
        {ctl, {"flush", "x1"}, "qelvo-sensorctl: HANDLE: 'x1'", 2},
        {ctl, {"stream", "--wait"}, "qelvo-sensorctl: --wait", 2},
        {ctl, {"list", "--wait", "-1"}, "qelvo-sensorctl: --wait: '-1'", 2},
        // Well formed, but nothing serves: the service is absent (1), never a hang.
        {ctl, {"--wait", "0", "list"}, "qelvo-sensorctl: android.hardware.sensors", 1},
        {ctl, {"list", "--wait=0"}, "qelvo-sensorctl: android.hardware.sensors", 1},
        {svc, {}, "qelvo-service: a command is required", 2},
        {svc, {"LIST"}, "qelvo-service: The following argument was not expected: LIST", 2},
        {svc, {"check"}, "qelvo-service: NAME is required", 2},
        {svc, {"check", kInstance}, "qelvo-service: no service manager answers at", 2},
        {svc, {"list"}, "qelvo-service: no service manager answers at", 2},
        {svc, {"wait", "--timeout", "x"}, "qelvo-service: --timeout", 2},
        // Whole lines: the option named once, the value quoted, the range in words.
        {svc,
         {"wait", "--timeout", "99999"},
         "qelvo-service: --timeout: '99999' is not a number of seconds from 0 to 3600 (see "
         "--help)\n",
         2},
        {svc,
         {"wait", "--timeout=-1"},
         "qelvo-service: --timeout: '-1' is not a number of seconds from 0 to 3600 (see --help)\n",
         2},
        {ctl,
         {"stats", "--rate", "0"},
         "qelvo-sensorctl: --rate: '0' is not a rate in Hz above 0 and at most 100000, or per "
         "handle like 1:100,2:50 (see --help)\n",
         2},
        {ctl,
         {"stream", "--rate", "1:50,2:0"},
         "qelvo-sensorctl: --rate: '2:0' in '1:50,2:0' is not HANDLE:HZ (at most 64 handles, "
         "each once) (see --help)\n",
         2},
        {ctl,
         {"stats", "--latency", "-1"},
         "qelvo-sensorctl: --latency: '-1' is not a latency in ms from 0 to 3600000, or per "
         "handle like 1:1000,2:500 (see --help)\n",
         2},
        {svc, {"wait", "--timeout", "0"}, "qelvo-service: no service manager answered at", 1},
        {svc, {"wait", "--help"}, "", 0},
        {svc, {"--version"}, "", 0},
        {sm, {"--bogus"}, "qelvo-servicemanager: The following argument was not expected", 2},
        {sm, {"--vintf", "/nonexistent"}, "qelvo-servicemanager: --vintf: Path does not exist", 2},
        {sm, {"--vintf"}, "qelvo-servicemanager: --vintf", 2},
        {sm, {"--help"}, "", 0},
        {hal, {"--help"}, "", 0},
        {hal, {"--version"}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + ::testing::PrintToString(c.args));
        const Result r = run(c.program, c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.first_words.empty()) {
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(r.out.empty());
        } else {
            EXPECT_THAT(r.err, StartsWith(c.first_words));
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// A second manager on a live folder refuses and leaves the first one serving; a socket left
// by a dead manager is replaced. qelvo-service list prints what is registered.
TEST_F(ProgramsTest, OneServiceManagerPerFolder) {
    const pid_t first = start(QELVO_SERVICEMANAGER_BIN, {});
    wait_ready();
    const Result second = run(QELVO_SERVICEMANAGER_BIN, {});
    EXPECT_EQ(second.status, 1);
    EXPECT_THAT(second.err, StartsWith("qelvo-servicemanager: already serving " +
                                       (dir_ / "servicemanager").string()));
    // The first still answers, and registrations reach it.
    const pid_t hal = start(QELVO_SENSORS_SERVICE_BIN, {});
    wait_ready(kInstance);
    wait_ready(kControlInstance);
    // list: one name per line, nothing else (docs/running.md).
    const Result listed = run(QELVO_SERVICE_BIN, {"list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, std::string(kInstance) + "\n" + kControlInstance + "\n");
    ::kill(hal, SIGKILL);
    finish(hal);
    ::kill(first, SIGKILL);  // dies without removing its socket
    finish(first);
    ASSERT_TRUE(fs::exists(dir_ / "servicemanager"));

    start(QELVO_SERVICEMANAGER_BIN, {});
    wait_ready();
}

// The service without a manager: its own log is unchanged (the addService line stays last),
// one line says it waits for a manager (bounded), and one more before the last names the
// folder tried.
TEST_F(ProgramsTest, ServiceWithoutManagerNamesTheFolder) {
    const Result r = run(QELVO_SENSORS_SERVICE_BIN, {});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[lines.size() - 2], "qelvo-sensors-service: no service manager answers at " +
                                           (dir_ / "servicemanager").string());
    EXPECT_THAT(lines.back(),
                StartsWith("qelvo-sensors: addService android.hardware.sensors.ISensors/default "
                           "status="));
    EXPECT_EQ(lines[2], "qelvo-sensors-service: waiting up to 10 s for a service manager at " +
                            (dir_ / "servicemanager").string());
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 10);  // 8 log lines and these two
}

// SIGTERM and SIGINT remove the sockets of the manager and the service; the manager still
// ends by the signal, the service ends its thread pool and exits 0.
TEST_F(ProgramsTest, SocketFilesGoneAfterTerminationSignals) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const pid_t manager = start(QELVO_SERVICEMANAGER_BIN, {});
        wait_ready();
        const pid_t hal = start(QELVO_SENSORS_SERVICE_BIN, {});
        wait_ready(kInstance);
        EXPECT_GE(files_in_dir().size(), 2u);
        ::kill(hal, sig);
        EXPECT_EQ(finish(hal).status, 0);
        ::kill(manager, sig);
        EXPECT_EQ(finish(manager).status, 128 + sig);
        EXPECT_THAT(files_in_dir(), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace qelvo::testing
