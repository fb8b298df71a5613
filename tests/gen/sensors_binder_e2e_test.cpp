// Every operation of both interfaces between processes, through the socket transport and the
// service manager: a proxy here, the stub in a server process, the callback back again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <android/binder_manager.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../binder/child_process.h"
#include "every_operation.h"
#include "fd_util.h"
#include "recording_sensors.h"

namespace qelvo::gen_test {
namespace {

using binder_test::ChildProcess;

constexpr const char* kInstance = "android.hardware.sensors.ISensors/e2e";

bool socket_accepts(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A private binder folder with a service manager and the recording service registered in it.
class SensorsOverSockets : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("qelvo-gen-e2e-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        setenv("QELVO_BINDER_DIR", (dir_ / "b").c_str(), 1);
        manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{QELVO_SERVICEMANAGER});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!socket_accepts((dir_ / "b" / "servicemanager").string())) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no service manager";
            std::this_thread::yield();
        }
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{QELVO_GEN_TEST_SERVER, kInstance});
        ASSERT_EQ(server_->read_line(), "registered");
    }
    void TearDown() override {
        server_.reset();
        manager_.reset();
        std::filesystem::remove_all(dir_);
    }

  private:
    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> manager_;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(SensorsOverSockets, EveryOperationFromAProxyToAStubInAnotherProcess) {
    ndk::SpAIBinder binder(AServiceManager_getService(kInstance));
    ASSERT_NE(binder.get(), nullptr);
    std::shared_ptr<ISensors> sensors = ISensors::fromBinder(binder);
    ASSERT_NE(sensors, nullptr);
    EXPECT_TRUE(sensors->isRemote());
    auto callback = ndk::SharedRefBase::make<RecordingCallback>();
    run_every_operation(*sensors, callback);

    // Sending descriptors leaves no new one in this process. (The transport may close
    // connections meanwhile, once the service lets go of the callback.)
    auto events = queue_descriptor<ISensors::EventQueueDescriptor>(96, {"again"});
    auto wake = queue_descriptor<ISensors::WakeLockQueueDescriptor>(4, {"again"});
    EXPECT_TRUE(sensors->initialize(events, wake, nullptr).isOk());
    std::set<std::string> before = open_fds();
    EXPECT_TRUE(sensors->initialize(events, wake, nullptr).isOk());
    std::set<std::string> after = open_fds();
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()))
        << ::testing::PrintToString(after) << " not within " << ::testing::PrintToString(before);
}

}  // namespace
}  // namespace qelvo::gen_test
