// qelvo-sensors-service as a program: its start-up lines in order for each answer of the
// manager, the refused registration, and the log file on its real path.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e_support.h"
#include "transport/monotonic_clock.h"

namespace qelvo::testing {
namespace {

std::vector<std::string> start_up_lines(const char* declared, const char* power, const char* cas,
                                        const char* stability) {
    return {"starting qelvo sensors hal",
            "binder created",
            std::string("isDeclared=") + declared,
            std::string("declared power=") + power,
            "declared health=false",
            std::string("declared cas=") + cas,
            stability,
            "addService android.hardware.sensors.ISensors/default status=0",
            "joining binder thread pool"};
}

std::vector<std::string> with_tag(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back("qelvo-sensors: " + m);
    return out;
}

bool is_joining(const std::string& line) {
    return line == "qelvo-sensors: joining binder thread pool";
}

// Only this instance's own declaration decides the mark; the probes are logged and nothing
// more; arguments change nothing.
TEST(ServiceEntry, StartUpLinesInOrder) {
    TempDir manifests;
    ASSERT_FALSE(manifests.path().empty());
    std::ofstream(manifests.path() + "/others.xml")
        << "<manifest version=\"1.0\" type=\"device\">"
           "<hal format=\"aidl\"><name>android.hardware.power</name><fqname>IPower/default"
           "</fqname></hal><hal format=\"aidl\"><name>android.hardware.cas</name>"
           "<fqname>IMediaCasService/default</fqname></hal></manifest>\n";
    const char* kMarked = "marked vintf stability";
    const char* kSkipped = "skipping vintf stability mark for undeclared synthetic service";
    const struct {
        const char* name;
        std::optional<std::string> vintf;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    } cases[] = {
        {"declared", kVintfDir, {}, start_up_lines("true", "false", "false", kMarked)},
        {"undeclared", std::nullopt, {}, start_up_lines("false", "false", "false", kSkipped)},
        {"others declared",
         manifests.path(),
         {},
         start_up_lines("false", "true", "true", kSkipped)},
        {"with arguments",
         kVintfDir,
         {"--help", "stream"},
         start_up_lines("true", "false", "false", kMarked)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir binder_dir;
        const auto manager = testing::start_service_manager(
            kServiceManagerBin, binder_dir.path(), c.vintf.value_or(""));
        std::vector<std::string> argv = {kSensorsServiceBin};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess service(argv, {{"QELVO_BINDER_DIR", binder_dir.path()}});
        ASSERT_TRUE(service.wait_for_err_line(is_joining, 20s)) << service.err();
        EXPECT_EQ(ChildProcess::lines(service.err()), with_tag(c.expected));
    }
}

TEST(ServiceEntry, RefusedRegistrationEndsWithStatusOne) {
    TempDir binder_dir;  // no service manager serves it
    ChildProcess service({kSensorsServiceBin}, {{"QELVO_BINDER_DIR", binder_dir.path()}});
    ASSERT_EQ(service.wait_exit(60s), 1) << service.err();
    const auto lines = ChildProcess::lines(service.err());
    ASSERT_FALSE(lines.empty());
    const std::string prefix =
        "qelvo-sensors: addService android.hardware.sensors.ISensors/default status=";
    ASSERT_EQ(lines.back().substr(0, prefix.size()), prefix);
    EXPECT_NE(lines.back().substr(prefix.size()), "0");
    for (const auto& line : lines) EXPECT_FALSE(is_joining(line));
}

// SIGTERM and SIGINT end a serving service cleanly while a client streams from it (the pump
// running, the client's queue held): the thread pool returns, the service exits 0 (under the
// asan preset: LeakSanitizer found nothing), its socket file is gone and the client is told
// that the service died.
TEST(ServiceEntry, TerminationSignalsEndItCleanly) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TempDir binder_dir;
        const auto manager =
            testing::start_service_manager(kServiceManagerBin, binder_dir.path(), kVintfDir);
        const std::map<std::string, std::string> env{{"QELVO_BINDER_DIR", binder_dir.path()}};
        ChildProcess service({kSensorsServiceBin}, env);
        ASSERT_TRUE(service.wait_for_err_line(is_joining, 20s)) << service.err();
        ChildProcess stream({kSensorctlBin, "stream", "--format", "jsonl"}, env);
        ASSERT_TRUE(stream.wait_for_out_line([](const std::string&) { return true; }, 20s))
            << stream.err();

        service.signal(sig);
        EXPECT_EQ(service.wait_exit(60s), std::optional<int>(0))
            << service.ending() << "; standard error:\n"
            << service.err();
        const auto lines = ChildProcess::lines(service.err());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "qelvo-sensors: binder thread pool returned");
        EXPECT_EQ(stream.wait_exit(20s), std::optional<int>(1)) << stream.err();
        EXPECT_EQ(stream.err(), "qelvo-sensorctl: the service died\n");
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(binder_dir.path())) {
            left.push_back(e.path().filename());
        }
        EXPECT_EQ(left, std::vector<std::string>{"servicemanager"});
    }
}

// The log file on its real path. The test takes a private mount namespace with a tmpfs on
// /data, so the file it reads is only its own services' and no other process sees it; /data
// itself is created for the mount if absent and removed afterwards. A lock on /tmp itself (a
// folder that is always there, so no lock file is left behind) keeps concurrent runs of this
// test (other build folders) from removing /data under each other.
class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the log file test needs root to give itself a private "
                            "/data/local/tmp (mount namespace); skipped";
        }
        lock_fd_ = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock_fd_, 0);
        ASSERT_EQ(::flock(lock_fd_, LOCK_EX), 0);
        created_data_ = ::mkdir("/data", 0755) == 0;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("qelvo-test", "/data", "tmpfs", 0, "mode=0755") != 0) {
            GTEST_SKIP() << "no private mount namespace here (" << std::strerror(errno)
                         << "); the log file test is skipped";
        }
        mounted_ = true;
        ASSERT_EQ(::mkdir("/data/local", 0755), 0);
        ASSERT_EQ(::mkdir("/data/local/tmp", 0777), 0);
    }
    void TearDown() override {
        if (mounted_) ::umount2("/data", MNT_DETACH);
        if (created_data_) ::rmdir("/data");
        if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
    }

    static std::vector<std::string> file_lines() {
        std::ifstream in("/data/local/tmp/qelvo-sensors.log");
        std::stringstream text;
        text << in.rdbuf();
        return ChildProcess::lines(text.str());
    }

    int lock_fd_ = -1;
    bool created_data_ = false;
    bool mounted_ = false;
};

TEST_F(LogFileTest, LinesAreAppendedWithMonotonicTimestamps) {
    TempDir binder_dir;
    const int64_t before = monotonic_now_ns();
    {
        // First run: no file yet; it is created. No manager: the run ends after addService.
        ChildProcess service({kSensorsServiceBin}, {{"QELVO_BINDER_DIR", binder_dir.path()}});
        ASSERT_EQ(service.wait_exit(60s), 1) << service.err();
    }
    const size_t first_run = file_lines().size();
    {
        auto manager = start_service_manager(binder_dir.path(), true);
        ChildProcess service({kSensorsServiceBin}, {{"QELVO_BINDER_DIR", binder_dir.path()}});
        ASSERT_TRUE(service.wait_for_err_line(is_joining, 20s)) << service.err();
    }
    const int64_t after = monotonic_now_ns();

    const auto lines = file_lines();
    ASSERT_EQ(first_run, 8u);
    std::vector<std::string> expected = {
        "starting qelvo sensors hal",
        "binder created",
        "isDeclared=false",
        "declared power=false",
        "declared health=false",
        "declared cas=false",
        "skipping vintf stability mark for undeclared synthetic service"};
    std::vector<std::string> second =
        start_up_lines("true", "false", "false", "marked vintf stability");
    const std::string refused = "addService android.hardware.sensors.ISensors/default status=";
    ASSERT_EQ(lines.size(), first_run + second.size());

    int64_t previous = before;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const size_t space = lines[i].find(' ');
        ASSERT_NE(space, std::string::npos);
        const std::string stamp = lines[i].substr(0, space);
        ASSERT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
        ASSERT_NE(stamp[0], '0');
        const int64_t ns = std::stoll(stamp);
        EXPECT_GE(ns, previous);
        EXPECT_LE(ns, after);
        previous = ns;
        const std::string message = lines[i].substr(space + 1);
        if (i < 7) {
            EXPECT_EQ(message, expected[i]);
        } else if (i == 7) {
            EXPECT_EQ(message.substr(0, refused.size()), refused);
        } else {
            EXPECT_EQ(message, second[i - first_run]);
        }
    }
}

}  // namespace
}  // namespace qelvo::testing
