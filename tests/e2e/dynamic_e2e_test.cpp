// Dynamic sensors through the real programs, the service serving the phone: this process plays
// the framework with a callback of its own, served across the binder stand-in; connecting the
// dock's accelerometer reaches that callback with its entry, lists it and lets it stream;
// disconnecting reaches it again, stops its events and refuses its handle. qelvo-sensorctl's
// stream prints both notices as lines of their own; its dynamic command's refusals. A scenario's
// connect and disconnect windows do the same on their own, a held batch written ahead of the
// disconnection's notice.
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "tools/client/control_client.h"
#include "tools/client/framework_callback.h"
#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;
using ::aidl::vendor::qelvo::sensors::IQelvoControl;
using ::qelvo::client::FrameworkCallback;

constexpr int32_t kDock = 20;
constexpr const char* kDockName = "LIS2DW12 Accelerometer (USB-C dock)";

class DynamicSensorE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        const std::string properties = dir_.path() + "/properties";
        std::ofstream(properties) << "persist.qelvo.sensor.profile=phone\n";
        bool registered = false;
        service_ = start_sensors_service(e2e_binder_dir(), &registered, properties);
        ASSERT_TRUE(registered) << service_->err();
    }

    std::unique_ptr<ChildProcess> sensorctl(std::vector<std::string> args) {
        args.insert(args.begin(), {kSensorctlBin, "--wait", "10"});
        return std::make_unique<ChildProcess>(
            args, std::map<std::string, std::string>{{"QELVO_BINDER_DIR", e2e_binder_dir()}});
    }

    TempDir dir_;
    std::unique_ptr<ChildProcess> service_;
};

// Polls `done` until it holds or 20 s pass.
template <typename F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool listed(ISensors& hal, int32_t handle, int32_t* flags = nullptr) {
    std::vector<SensorInfo> list;
    EXPECT_TRUE(hal.getSensorsList(&list).isOk());
    for (const SensorInfo& s : list) {
        if (s.sensorHandle != handle) continue;
        if (flags != nullptr) *flags = s.flags;
        return true;
    }
    return false;
}

size_t events_of(EventQueueReader& reader, int32_t handle, std::chrono::milliseconds span,
                 size_t enough) {
    std::vector<Event> chunk(256);
    size_t n = 0;
    const auto end = std::chrono::steady_clock::now() + span;
    while (n < enough && std::chrono::steady_clock::now() < end) {
        reader.wait_for_events(20ms);
        for (;;) {
            const auto got = reader.read(chunk);
            if (!got || *got == 0) break;
            for (size_t i = 0; i < *got; ++i) {
                if (chunk[i].sensorHandle == handle && chunk[i].sensorType != SensorType::META_DATA)
                    ++n;
            }
        }
    }
    return n;
}

TEST_F(DynamicSensorE2e, ConnectReachesTheCallbackListsAndStreamsDisconnectStopsIt) {
    ::ndk::SpAIBinder binder(AServiceManager_checkService(kInstance));
    const auto hal = ISensors::fromBinder(binder);
    ASSERT_NE(hal, nullptr);
    auto reader = EventQueueReader::create(1024);
    ASSERT_TRUE(reader);
    const auto callback = ::ndk::SharedRefBase::make<FrameworkCallback>();
    ASSERT_TRUE(
        hal->initialize(reader->descriptor(), ISensors::WakeLockQueueDescriptor{}, callback)
            .isOk());
    const auto control = client::ControlClient::find(10s);
    ASSERT_TRUE(control) << control.error().message;

    EXPECT_FALSE(listed(*hal, kDock));
    EXPECT_EQ(AStatus_getExceptionCode(hal->activate(kDock, true).get()), EX_ILLEGAL_ARGUMENT);

    ASSERT_TRUE(control->set_dynamic_connected(kDockName, true));
    std::vector<client::DynamicNotice> notices;
    ASSERT_TRUE(eventually([&] {
        for (auto& n : callback->take()) notices.push_back(std::move(n));
        return !notices.empty();
    }));
    EXPECT_TRUE(notices[0].connected);
    EXPECT_EQ(notices[0].handle, kDock);
    EXPECT_EQ(notices[0].name, kDockName);
    const auto infos = callback->connected_infos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].flags & SensorInfo::SENSOR_FLAG_BITS_DYNAMIC_SENSOR, 0);
    int32_t flags = 0;
    EXPECT_TRUE(listed(*hal, kDock, &flags));
    EXPECT_EQ(flags, infos[0].flags);

    ASSERT_TRUE(hal->batch(kDock, 20'000'000, 0).isOk());
    ASSERT_TRUE(hal->activate(kDock, true).isOk());
    EXPECT_GE(events_of(*reader, kDock, 20s, 5), 5u);

    ASSERT_TRUE(control->set_dynamic_connected(std::to_string(kDock), false));
    notices.clear();
    ASSERT_TRUE(eventually([&] {
        for (auto& n : callback->take()) notices.push_back(std::move(n));
        return !notices.empty();
    }));
    EXPECT_FALSE(notices[0].connected);
    EXPECT_EQ(notices[0].handle, kDock);
    std::vector<Event> chunk(256);  // what was written before it left
    while (reader->read(chunk).value_or(0) > 0) {
    }
    EXPECT_EQ(events_of(*reader, kDock, 500ms, 1), 0u);
    EXPECT_FALSE(listed(*hal, kDock));
    EXPECT_EQ(AStatus_getExceptionCode(hal->activate(kDock, true).get()), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(AStatus_getExceptionCode(hal->flush(kDock).get()), EX_ILLEGAL_ARGUMENT);
}

// Counts, when the disconnection is heard, the dock's accelerometer events the queue holds by
// then: what it had batched must be written before the notice. The test reads nothing itself
// until it has taken the notice.
class CountingCallback : public FrameworkCallback {
  public:
    explicit CountingCallback(EventQueueReader* reader) : reader_(reader) {}
    ::ndk::ScopedAStatus onDynamicSensorsDisconnected(const std::vector<int32_t>& handles) override {
        std::vector<Event> chunk(256);
        int64_t n = 0;
        for (;;) {
            const auto got = reader_->read(chunk);
            if (!got || *got == 0) break;
            for (size_t i = 0; i < *got; ++i) {
                n += chunk[i].sensorHandle == kDock && chunk[i].sensorType == SensorType::ACCELEROMETER;
            }
        }
        before_notice.store(n);
        return FrameworkCallback::onDynamicSensorsDisconnected(handles);
    }
    std::atomic<int64_t> before_notice{-1};

  private:
    EventQueueReader* reader_;
};

// Plugged in by the scenario at t = 1 s and unplugged at t = 8 s (t from the pump's start):
// the framework hears both, in that order, with no control call; the batch the dock held is
// written before the second notice, and its events stop with it.
TEST_F(DynamicSensorE2e, AScenarioConnectsAndDisconnectsTheDock) {
    const std::string kScenario = R"({"name": "dock", "timeline": [{"type": "hold"}],
      "faults": [{"sensor": 20, "kind": "connect", "from_s": 1},
                 {"sensor": 20, "kind": "disconnect", "from_s": 8}]})";
    ::ndk::SpAIBinder binder(AServiceManager_checkService(kInstance));
    const auto hal = ISensors::fromBinder(binder);
    ASSERT_NE(hal, nullptr);
    const auto control = IQelvoControl::fromBinder(
        ::ndk::SpAIBinder(AServiceManager_checkService("vendor.qelvo.sensors.IQelvoControl/default")));
    ASSERT_NE(control, nullptr);
    const auto loaded = control->loadScenario(kScenario, {}, {});
    ASSERT_TRUE(loaded.isOk()) << loaded.getMessage();
    auto reader = EventQueueReader::create(1024);
    ASSERT_TRUE(reader);
    const auto callback = ::ndk::SharedRefBase::make<CountingCallback>(&*reader);
    ASSERT_TRUE(
        hal->initialize(reader->descriptor(), ISensors::WakeLockQueueDescriptor{}, callback)
            .isOk());

    std::vector<client::DynamicNotice> notices;
    const auto heard = [&](size_t count) {
        return eventually([&] {
            for (auto& n : callback->take()) notices.push_back(std::move(n));
            return notices.size() >= count;
        });
    };
    ASSERT_TRUE(heard(1)) << "no connection notice";
    EXPECT_TRUE(notices[0].connected);
    EXPECT_EQ(notices[0].handle, kDock);
    EXPECT_TRUE(listed(*hal, kDock));
    std::string text;
    ASSERT_TRUE(control->describe(&text).isOk());
    EXPECT_EQ(nlohmann::json::parse(text).at("dynamic")[0].at("by"), "scenario") << text;
    // Batched far beyond the disconnection, at 2 Hz: fewer than 16 events by then, far from
    // filling its FIFO of 32, so every event it takes is still held at the disconnection.
    ASSERT_TRUE(hal->batch(kDock, 500'000'000, 100'000'000'000).isOk());
    ASSERT_TRUE(hal->activate(kDock, true).isOk()) << "activated after t = 8 s";

    ASSERT_TRUE(heard(2)) << "no disconnection notice";
    EXPECT_FALSE(notices[1].connected);
    EXPECT_EQ(notices[1].handle, kDock);
    EXPECT_GT(callback->before_notice.load(), 0) << "the held batch came after the notice";
    EXPECT_EQ(events_of(*reader, kDock, 500ms, 1), 0u);
    EXPECT_FALSE(listed(*hal, kDock));
    EXPECT_EQ(AStatus_getExceptionCode(hal->activate(kDock, true).get()), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(notices.size(), 2u);
}

// The stream's callback lines, in its JSON lines and its text table.
TEST_F(DynamicSensorE2e, StreamPrintsTheNoticesAsLinesOfTheirOwn) {
    const struct {
        const char* format;
        std::string connected, disconnected;
    } kFormats[] = {
        {"jsonl",
         R"({"dynamic": "connected", "handle": 20, "name": ")" + std::string(kDockName) + "\"}",
         R"({"dynamic": "disconnected", "handle": 20, "name": ")" + std::string(kDockName) +
             "\"}"},
        {"table", "dynamic connected 20 " + std::string(kDockName),
         "dynamic disconnected 20 " + std::string(kDockName)},
    };
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.format);
        auto stream = sensorctl({"stream", "--sensors", "1", "--duration", "120", "--format",
                                 f.format});
        // Streaming: its initialize (and callback) is in place.
        ASSERT_TRUE(stream->wait_for_out_line(
            [](const std::string& l) {
                return l.find("\"sensorHandle\": 1,") != std::string::npos ||
                       l.find("BMI270 Accelerometer") != std::string::npos;
            },
            30s))
            << stream->err();
        auto connect = sensorctl({"dynamic", "connect", kDockName});
        ASSERT_EQ(connect->wait_exit(60s), 0) << connect->err();
        EXPECT_TRUE(stream->wait_for_out_line(
            [&](const std::string& l) { return l == f.connected; }, 30s))
            << "expected " << f.connected;
        auto disconnect = sensorctl({"dynamic", "disconnect", "20"});
        ASSERT_EQ(disconnect->wait_exit(60s), 0) << disconnect->err();
        EXPECT_TRUE(stream->wait_for_out_line(
            [&](const std::string& l) { return l == f.disconnected; }, 30s))
            << "expected " << f.disconnected;
        stream->signal(SIGTERM);
        EXPECT_EQ(stream->wait_exit(60s), 0) << stream->err();
    }
}

TEST_F(DynamicSensorE2e, DynamicCommandRefusals) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } kCases[] = {
        {{"dynamic", "connect", "BMI270 Accelerometer"}, 2, "setDynamicSensorConnected refused"},
        {{"dynamic", "disconnect", "99"}, 2, "setDynamicSensorConnected refused"},
        {{"dynamic", "plug", "20"}, 2, "is not connect or disconnect"},
        {{"dynamic", "connect"}, 2, "NAME"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        auto run = sensorctl(c.args);
        EXPECT_EQ(run->wait_exit(60s), c.status);
        EXPECT_NE(run->err().find(c.message), std::string::npos) << run->err();
    }
}

}  // namespace
}  // namespace qelvo::testing
