// Processes dying around the service: a client killed mid-stream, the service killed under its
// client, the service manager killed and restarted. After each, the survivors keep serving and
// the service holds no more descriptors than before.
#include <signal.h>

#include <future>
#include <set>

#include <gtest/gtest.h>

#include "reliability_support.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorInfo;

// Every one of the eight sensors shows up in what a queue delivers.
void expect_all_sensors(EventQueueReader& reader) {
    std::set<int32_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<Event> chunk(256);
    while (seen.size() < 8 && std::chrono::steady_clock::now() < deadline) {
        reader.wait_for_events(50ms);
        const auto got = reader.read(chunk);
        ASSERT_TRUE(got) << "counters inconsistent";
        for (size_t i = 0; i < *got; ++i) seen.insert(chunk[i].sensorHandle);
    }
    EXPECT_EQ(seen, (std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

bool registered() {
    ::ndk::SpAIBinder binder(AServiceManager_checkService(kInstance));
    return binder.get() != nullptr;
}

using FaultTest = ServiceUnderFault;

TEST_F(FaultTest, KilledClientLeavesNothingBehindAndTheNextClientStreams) {
    ASSERT_TRUE(initialize());
    const int baseline = fd_count(service_->pid());
    ASSERT_GT(baseline, 0);

    auto client = std::make_unique<ChildProcess>(
        std::vector<std::string>{kSensorctlBin, "stream", "--format", "jsonl"},
        std::map<std::string, std::string>{{"QELVO_BINDER_DIR", e2e_binder_dir()}});
    ASSERT_TRUE(client->wait_for_out_line([](const std::string&) { return true; }, 20s))
        << client->err();
    client->signal(SIGKILL);
    client.reset();  // reaped

    // The dead client's queue is replaced (and closed) by ours; its connections and holds go.
    auto reader = initialize();
    ASSERT_TRUE(reader);
    enable_all();
    expect_all_sensors(*reader);
    EXPECT_TRUE(eventually([&] { return fd_count(service_->pid()) <= baseline; }))
        << "service descriptors: " << fd_count(service_->pid()) << ", before: " << baseline;
}

TEST_F(FaultTest, KilledServiceFailsTheNextCallAndARestartedOneServes) {
    auto reader = initialize();
    ASSERT_TRUE(reader);
    service_->signal(SIGKILL);
    service_.reset();

    // The call returns (it does not hang on the dead peer) with the dead-object status.
    auto call = std::async(std::launch::async, [this] { return hal_->activate(1, true); });
    ASSERT_EQ(call.wait_for(20s), std::future_status::ready) << "call hangs on a dead service";
    const auto status = call.get();
    EXPECT_FALSE(status.isOk());
    EXPECT_EQ(status.getStatus(), STATUS_DEAD_OBJECT) << status.getDescription();
    std::vector<SensorInfo> list;
    EXPECT_EQ(hal_->getSensorsList(&list).getStatus(), STATUS_DEAD_OBJECT);

    EXPECT_TRUE(eventually([] { return !registered(); })) << "manager kept the dead service";

    ASSERT_NO_FATAL_FAILURE(start_service());
    reader = initialize();
    ASSERT_TRUE(reader);
    enable_all();
    expect_all_sensors(*reader);
}

// The manager holds registrations only in memory. A restarted manager knows nothing of the
// running service, which does not register again by itself (on a device init restarts the HAL
// with the manager); a client that already holds the service keeps using it, new lookups find
// nothing until the service is restarted.
TEST_F(FaultTest, RestartedManagerForgetsTheServiceUntilTheServiceRestarts) {
    kill_service_manager();
    ASSERT_NO_FATAL_FAILURE(restart_service_manager());
    ASSERT_TRUE(eventually([] {
        ::ndk::SpAIBinder sm_answer(AServiceManager_checkService("nothing/there"));
        return fd_count(service_manager_pid()) > 0 && sm_answer.get() == nullptr;
    }));
    EXPECT_FALSE(registered());

    // The service process is still up and the proxy this client holds still works.
    EXPECT_FALSE(service_->wait_exit(0ms).has_value());
    auto reader = initialize();
    ASSERT_TRUE(reader);
    enable_all();
    expect_all_sensors(*reader);

    // A restarted service registers with the new manager and serves.
    service_.reset();
    hal_.reset();
    ASSERT_NO_FATAL_FAILURE(start_service());
    EXPECT_TRUE(registered());
    reader = initialize();
    ASSERT_TRUE(reader);
    enable_all();
    expect_all_sensors(*reader);
}

}  // namespace
}  // namespace qelvo::testing
