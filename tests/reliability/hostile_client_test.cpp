// A hostile client against the real service and manager: references to an endpoint that never
// accepts, idle connections up to every limit, another process's registration name, acquires
// naming other processes, activate of arbitrary handles. Each time the service stays up, a
// fresh client gets in, and what the attack made the service hold comes back.
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "../binder/raw_wire.h"
#include "reliability_support.h"
#include "server.h"
#include "tests/support/sanitizers.h"
#include "transact_local.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorInfo;
using binder::Header;
using binder::MessageKind;

// The socket a process serves its objects at (p<pid>-<hex> in the binder folder).
std::string endpoint_of(pid_t pid) {
    const std::string prefix = "p" + std::to_string(pid) + "-";
    for (const auto& e : std::filesystem::directory_iterator(e2e_binder_dir())) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path().string();
    }
    return {};
}

std::string manager_socket() { return e2e_binder_dir() + "/servicemanager"; }

// VmRSS of `pid` in KiB, or -1.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Threads of `pid` now blocked in system call `number` (/proc/PID/task/TID/syscall).
int threads_in_syscall(pid_t pid, long number) {
    int n = 0;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream f(t.path() / "syscall");
        long nr = -1;
        if (f >> nr && nr == number) ++n;
    }
    return n;
}

int thread_count(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// A fresh process asks the manager for the service and lists its sensors.
class FreshClient : public ServiceTest {
  public:
    static std::unique_ptr<ChildProcess> list() { return sensorctl({"list"}); }
};

void expect_fresh_client_gets_in() {
    auto client = FreshClient::list();
    const auto status = client->wait_exit(30s);
    if (!status.has_value()) client->signal(SIGKILL);
    ASSERT_TRUE(status.has_value()) << "a fresh client hung";
    EXPECT_EQ(*status, 0) << client->err();
}

// True while `pid` runs (a process that ended, even unreaped, holds no descriptors).
bool running(pid_t pid) { return fd_count(pid) > 0; }

class HostileClientTest : public ServiceUnderFault {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceUnderFault::SetUp());
        endpoint_ = endpoint_of(service_->pid());
        ASSERT_FALSE(endpoint_.empty());
        baseline_fds_ = fd_count(service_->pid());
        baseline_threads_ = thread_count(service_->pid());
    }

    // The service is alive and holds no more descriptors or threads than before the attack.
    void expect_back_to_baseline() {
        ASSERT_TRUE(running(service_->pid())) << "the service died";
        EXPECT_TRUE(eventually([&] { return fd_count(service_->pid()) <= baseline_fds_; }))
            << "service descriptors " << fd_count(service_->pid()) << ", before " << baseline_fds_;
        EXPECT_TRUE(eventually([&] { return thread_count(service_->pid()) <= baseline_threads_; }))
            << "service threads " << thread_count(service_->pid()) << ", before "
            << baseline_threads_;
    }

    std::string endpoint_;
    int baseline_fds_ = -1;
    int baseline_threads_ = -1;
};

// A listening endpoint in the binder folder that never accepts, its backlog already full: a
// connect to it waits until its timeout.
class StuckEndpoint {
  public:
    StuckEndpoint() : name_("stuck-" + std::to_string(::getpid())) {
        const std::string path = e2e_binder_dir() + "/" + name_;
        ::unlink(path.c_str());
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        listen_ = ::ndk::ScopedFileDescriptor(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_.get(), 0) != 0) {
            return;
        }
        for (int i = 0; i < 8; ++i) {
            ::ndk::ScopedFileDescriptor s(
                ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                full_ = errno == EAGAIN;
                break;
            }
            fillers_.push_back(std::move(s));
        }
    }
    ~StuckEndpoint() { ::unlink((e2e_binder_dir() + "/" + name_).c_str()); }
    bool full() const { return full_; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    ::ndk::ScopedFileDescriptor listen_;
    std::vector<::ndk::ScopedFileDescriptor> fillers_;
    bool full_ = false;
};

TEST_F(HostileClientTest, ReferenceToAnEndpointThatNeverAcceptsHoldsNoSlot) {
    StuckEndpoint stuck;
    ASSERT_TRUE(stuck.full());
    // More transactions than the service has slots, each naming the stuck endpoint.
    std::vector<std::unique_ptr<RawConnection>> attackers;
    for (int i = 0; i < 12; ++i) {
        auto c = std::make_unique<RawConnection>(endpoint_);
        ASSERT_TRUE(c->connected());
        Header h = wire_header(MessageKind::kTransaction, 2, binder::kPingTransaction);
        h.binder_count = 1;
        const std::vector<uint8_t> record = wire_record(5, stuck.name(), "x");
        ASSERT_EQ(c->send(wire_frame(h, {}, record)), 0);
        attackers.push_back(std::move(c));
    }
    // Once the service's threads wait in connect on the stuck endpoint (as many as it has
    // slots at least), others must still be served.
    ASSERT_TRUE(eventually([&] { return threads_in_syscall(service_->pid(), SYS_connect) >= 5; }))
        << threads_in_syscall(service_->pid(), SYS_connect) << " threads in connect";
    auto call = std::async(std::launch::async, [&] {
        std::vector<SensorInfo> list;
        return hal_->getSensorsList(&list).isOk() && list.size() == 8;
    });
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready) << "the service's slots are held";
    EXPECT_TRUE(call.get());
    ASSERT_NO_FATAL_FAILURE(expect_fresh_client_gets_in());
    // Each attacking transaction is answered once its connect gives up.
    for (auto& c : attackers) {
        Header reply{};
        EXPECT_EQ(c->next(&reply), testing::RawConnection::Next::kReply);
    }
    attackers.clear();
    expect_back_to_baseline();
}

// Processes that each open connections to `path` up to the per-process limit and hold them
// idle until killed.
class IdleFlood {
  public:
    IdleFlood(const std::string& path, int processes) {
        for (int i = 0; i < processes; ++i) {
            int ready[2];
            if (::pipe2(ready, O_CLOEXEC) != 0) return;
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Only system calls from here: this is a fork of a threaded process.
                sockaddr_un a{};
                a.sun_family = AF_UNIX;
                std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
                for (size_t k = 0; k < binder::kMaxConnectionsPerPeer; ++k) {
                    const int s = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
                    (void)::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
                }
                (void)!::write(ready[1], "r", 1);
                for (;;) ::pause();
            }
            ::close(ready[1]);
            char byte;
            (void)!::read(ready[0], &byte, 1);
            ::close(ready[0]);
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~IdleFlood() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    size_t size() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

TEST_F(HostileClientTest, IdleConnectionsDoNotLockNewClientsOut) {
    struct Target {
        const char* name;
        std::string path;
    };
    const Target targets[] = {{"service", endpoint_}, {"service manager", manager_socket()}};
    const size_t processes = binder::kMaxConnections / binder::kMaxConnectionsPerPeer + 1;
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        {
            IdleFlood flood(t.path, static_cast<int>(processes));
            ASSERT_EQ(flood.size(), processes);
            ASSERT_NO_FATAL_FAILURE(expect_fresh_client_gets_in());
            std::vector<SensorInfo> list;
            EXPECT_TRUE(hal_->getSensorsList(&list).isOk());
        }
        expect_back_to_baseline();
    }
}

TEST_F(HostileClientTest, AnotherProcessCannotTakeTheServiceName) {
    // A second service process asks for the same name while the first one lives.
    bool registered = true;
    auto impostor = start_sensors_service(e2e_binder_dir(), &registered);
    EXPECT_FALSE(registered);
    const auto exit_status = impostor->wait_exit(20s);
    ASSERT_TRUE(exit_status.has_value()) << impostor->err();
    EXPECT_EQ(*exit_status, 1);
    EXPECT_NE(impostor->err().find(std::string("addService ") + kInstance + " status=" +
                                   std::to_string(EX_ILLEGAL_STATE)),
              std::string::npos)
        << impostor->err();
    // The real service is still the one registered, and answers.
    ::ndk::SpAIBinder found(AServiceManager_checkService(kInstance));
    EXPECT_EQ(found.get(), hal_->asBinder().get());
    ASSERT_NO_FATAL_FAILURE(expect_fresh_client_gets_in());
    expect_back_to_baseline();
}

TEST_F(HostileClientTest, AcquireNamingAnotherProcessIsRefused) {
    const pid_t others[] = {1, service_manager_pid(), ::getppid()};
    RawConnection c(endpoint_);
    ASSERT_TRUE(c.connected());
    for (const pid_t pid : others) {
        SCOPED_TRACE(pid);
        Header h = wire_header(MessageKind::kAcquire, 2, 0);
        h.arg = static_cast<uint64_t>(pid);
        ASSERT_EQ(c.send(wire_frame(h)), 0);
        Header reply{};
        ASSERT_EQ(c.next(&reply), testing::RawConnection::Next::kReply);
        EXPECT_EQ(static_cast<binder_status_t>(reply.code), STATUS_PERMISSION_DENIED);
    }
    c.close();
    expect_back_to_baseline();
}

TEST_F(HostileClientTest, ActivateOfUnknownHandlesKeepsNothing) {
    if (kAddressSanitized)
        GTEST_SKIP() << "ASan's quarantine holds freed blocks, so memory cannot be compared";
    // Warm up the connection and the service's buffers, then many distinct unknown handles.
    for (int32_t h = 1000; h < 3000; ++h) ASSERT_TRUE(hal_->activate(h, true).isOk());
    const long before = rss_kib(service_->pid());
    ASSERT_GT(before, 0);
    for (int32_t h = 3000; h < 83000; ++h) ASSERT_TRUE(hal_->activate(h, true).isOk());
    // 80,000 kept handles would take several MiB; a bounded set takes nothing.
    EXPECT_LT(rss_kib(service_->pid()) - before, 1024) << "service memory grew";
    // The known handles still stream.
    enable_all();
    auto reader = initialize();
    ASSERT_TRUE(reader);
    EXPECT_GE(read_at_least(*reader, 16).size(), 16u);
}

}  // namespace
}  // namespace qelvo::testing
