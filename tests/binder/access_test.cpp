// Other users' processes: the binder folder keeps them from every socket in it, and a socket
// that is reachable anyway refuses them by its peer-credential check. Runs as root (it needs a
// second user); skipped otherwise.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <android/binder_manager.h>

#include "echo_manager.h"
#include "echo_service.h"
#include "raw_wire.h"
#include "transact_local.h"
#include "tests/support/temp_dir.h"

namespace qelvo::testing {
namespace {

ManagerEnvironment* const kEnv = add_echo_manager();

constexpr uid_t kNobody = 65534;

// Runs `fn` in a forked child as kNobody (uid, gid, no supplementary groups); its exit status,
// or -1. The parent has threads, so `fn` makes system calls only.
template <typename Fn>
int as_nobody(Fn fn) {
    ChildProcess child(fn, kNobody);
    return child.wait_exit(std::chrono::seconds(30)).value_or(-1);
}

// Exit statuses of the child's attempts.
enum : int { kRefused = 0, kConnected = 1, kAnswered = 2, kOtherError = 3, kNoVerdict = 4 };

sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    return a;
}

// Connecting is refused by the file system (the folder's mode).
int connect_is_refused(const sockaddr_un& a) {
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return kConnected;
    return errno == EACCES ? kRefused : kOtherError;
}

// Connecting works, but the server hangs up on the first request without answering.
int request_is_refused(const sockaddr_un& a, const std::vector<uint8_t>& request) {
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return kOtherError;
    send(s, request.data(), request.size(), MSG_NOSIGNAL);  // may fail: the server already left
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return kNoVerdict;
    char byte;
    return recv(s, &byte, 1, MSG_DONTWAIT) > 0 ? kAnswered : kRefused;
}

class OtherUserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as uid " << kNobody;
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{QELVO_TEST_SERVER, "qelvo.test.IEcho/access"});
        ASSERT_EQ(server_->read_line(), "registered");
        // The manager and the echo server's endpoint.
        sockets_.push_back(kEnv->manager_socket());
        std::string prefix = "p" + std::to_string(server_->pid()) + "-";
        for (const auto& e : std::filesystem::directory_iterator(kEnv->binder_dir())) {
            if (e.path().filename().string().rfind(prefix, 0) == 0) {
                sockets_.push_back(e.path().string());
            }
        }
        ASSERT_EQ(sockets_.size(), 2u);
    }

    std::unique_ptr<ChildProcess> server_;
    std::vector<std::string> sockets_;
};

TEST_F(OtherUserTest, TheFolderKeepsThemFromEverySocket) {
    struct stat st {};
    ASSERT_EQ(stat(kEnv->binder_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const std::string& path : sockets_) {
        SCOPED_TRACE(path);
        sockaddr_un a = address(path);
        EXPECT_EQ(as_nobody([&] { return connect_is_refused(a); }), kRefused);
    }
}

// A copy of the test server in a fresh folder every user may enter, so the other user can run
// it wherever the build folder sits (a checkout under /root is closed to everyone else). The
// folder and the copy go when the test ends.
class NobodyExecutableCopy {
  public:
    explicit NobodyExecutableCopy(const std::string& program) {
        if (dir_.path().empty()) return;
        path_ = dir_.file(std::filesystem::path(program).filename().string());
        std::error_code ec;
        std::filesystem::copy_file(program, path_, ec);
        if (ec || chmod(dir_.path().c_str(), 0755) != 0 || chmod(path_.c_str(), 0755) != 0) {
            path_.clear();
        }
    }
    NobodyExecutableCopy(const NobodyExecutableCopy&) = delete;
    NobodyExecutableCopy& operator=(const NobodyExecutableCopy&) = delete;
    // Empty when the copy could not be made.
    const std::string& path() const { return path_; }

  private:
    TempDir dir_{"qelvo-access", "/tmp"};  // not $TMPDIR, which may be closed to the other user
    std::string path_;
};

TEST_F(OtherUserTest, TheyCannotRegister) {
    NobodyExecutableCopy server(QELVO_TEST_SERVER);
    ASSERT_FALSE(server.path().empty()) << "could not copy " << QELVO_TEST_SERVER << " to /tmp";
    const std::string program = server.path();
    ASSERT_EQ(as_nobody([&] { return access(program.c_str(), X_OK) == 0 ? 0 : 1; }), 0)
        << program << " is not executable by uid " << kNobody;
    ChildProcess intruder({program, "qelvo.test.IEcho/intruder"}, {}, kNobody);
    EXPECT_EQ(intruder.read_line().rfind("refused ", 0), 0u);
    EXPECT_EQ(ndk::SpAIBinder(AServiceManager_checkService("qelvo.test.IEcho/intruder")).get(),
              nullptr);
}

// Restores a path's mode when the test ends.
struct ModeGuard {
    std::string path;
    mode_t mode;
    ModeGuard(std::string p, mode_t open_mode) : path(std::move(p)) {
        struct stat st {};
        stat(path.c_str(), &st);
        mode = st.st_mode & 07777;
        chmod(path.c_str(), open_mode);
    }
    ~ModeGuard() { chmod(path.c_str(), mode); }
};

TEST_F(OtherUserTest, APeerCredentialCheckRefusesThemWhereTheFolderWouldNot) {
    // Opened on purpose: the folder searchable and each socket writable by anyone.
    ModeGuard folder(kEnv->binder_dir(), 0711);
    std::vector<std::unique_ptr<ModeGuard>> opened;
    for (const std::string& path : sockets_)
        opened.push_back(std::make_unique<ModeGuard>(path, 0777));
    for (const std::string& path : sockets_) {
        SCOPED_TRACE(path);
        sockaddr_un a = address(path);
        // Any object id: the peer is refused before its request is read.
        std::vector<uint8_t> ping = wire_frame(wire_header(
            binder::MessageKind::kTransaction, binder::kContextObjectId, binder::kPingTransaction));
        EXPECT_EQ(as_nobody([&] { return request_is_refused(a, ping); }), kRefused);
    }
    // Root is still served.
    ndk::SpAIBinder echo(AServiceManager_checkService("qelvo.test.IEcho/access"));
    int32_t r = 0;
    ASSERT_EQ(call_echo(echo.get(), 1, &r), STATUS_OK);
}

}  // namespace
}  // namespace qelvo::testing
