// Every operation of both interfaces between processes, through the socket transport and the
// service manager: a proxy here, the stub in a server process, the callback back again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <android/binder_manager.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "every_operation.h"
#include "tests/support/fd_util.h"
#include "recording_sensors.h"
#include "tests/support/manager_environment.h"

namespace qelvo::testing {
namespace {


constexpr const char* kInstance = "android.hardware.sensors.ISensors/e2e";

[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(
    testing::ManagerEnvironment::with_vintf(QELVO_SERVICEMANAGER));

// The recording service registered in the program's binder folder.
class SensorsOverSockets : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{QELVO_GEN_TEST_SERVER, kInstance});
        ASSERT_EQ(server_->read_line(), "registered");
    }
    void TearDown() override { server_.reset(); }

  private:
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
}  // namespace qelvo::testing
