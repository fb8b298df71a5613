// The profile mode's dynamic sensors and additional-info frames, stepped on the test's clock: the
// phone's dock accelerometer is unlisted and refused until connected, its connection and
// disconnection reach the framework's callback, its events stop with it; a marked sensor's frame
// (begin, temperature, sampling, end) comes before each activation's first event, and only for
// marked sensors. The control interface's refusals, as a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/scenario/scenario_parse.h"
#include "engine/scenario/scenario_source.h"
#include "hal/qelvo_control.h"
#include "profile_test_support.h"
#include "tools/client/framework_callback.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::AdditionalInfo;
using ::aidl::android::hardware::sensors::ISensors;
using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;
using ::qelvo::client::DynamicNotice;
using ::qelvo::client::FrameworkCallback;
using InfoType = AdditionalInfo::AdditionalInfoType;
using InfoPayload = AdditionalInfo::AdditionalInfoPayload;

// Handles in the phone profile as these tests use them. In the AdditionalInfo test, 1 and 2 are
// expected to carry frames and 3 is expected to carry none. Handle 20 is the dynamic dock
// accelerometer. Its name must match the profile exactly, because the control interface is
// addressed both by this name and by the handle's decimal text.
constexpr int32_t kAccel = 1;
constexpr int32_t kGyro = 2;
constexpr int32_t kMag = 3;
constexpr int32_t kDock = 20;
constexpr const char* kDockName = "LIS2DW12 Accelerometer (USB-C dock)";

// Whether `handle` is in the HAL's current sensor list. A failing getSensorsList is recorded as a
// test failure and then reads as not listed, since the list stays empty.
bool listed(QelvoSensors& hal, int32_t handle) {
    std::vector<SensorInfo> list;
    EXPECT_TRUE(hal.getSensorsList(&list).isOk());
    return std::any_of(list.begin(), list.end(),
                       [&](const SensorInfo& s) { return s.sensorHandle == handle; });
}

// Returns describe's "dynamic" array. at() throws if the key is missing, so the calling test fails
// with an exception instead of comparing against nothing.
nlohmann::json described_dynamic(QelvoControl& control) {
    std::string text;
    EXPECT_TRUE(control.describe(&text).isOk());
    return nlohmann::json::parse(text).at("dynamic");
}

// Answers every notice with a failure.
class FailingCallback : public FrameworkCallback {
  public:
    // The base handler still runs, so the notice is recorded and take() can count it; only the
    // status handed back to the HAL is a failure.
    ndk::ScopedAStatus onDynamicSensorsConnected(const std::vector<SensorInfo>& infos) override {
        (void)FrameworkCallback::onDynamicSensorsConnected(infos);
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
    }
    ndk::ScopedAStatus onDynamicSensorsDisconnected(const std::vector<int32_t>& handles) override {
        (void)FrameworkCallback::onDynamicSensorsDisconnected(handles);
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
    }
};

// Each test starts on the phone profile with `callback` registered through initialize, so
// dynamic-sensor notices land there unless a test initializes again with another callback.
class DynamicSensorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device = std::make_unique<ProfileDevice>(shipped_profile("phone"));
        control = ndk::SharedRefBase::make<QelvoControl>(device->hal);
        callback = ndk::SharedRefBase::make<FrameworkCallback>();
        ASSERT_TRUE(device->hal
                        ->initialize(device->reader->descriptor(),
                                     QelvoSensors::Descriptor<int32_t>{}, callback)
                        .isOk());
    }
    // An unconnected dynamic sensor must be indistinguishable from a handle the profile lacks:
    // absent from the list, with activate, batch and flush each answered with EX_ILLEGAL_ARGUMENT
    // rather than treated as an inactive sensor.
    void expect_refused_as_unknown(int32_t handle) {
        EXPECT_FALSE(listed(*device->hal, handle));
        EXPECT_EQ(exception_of(device->hal->activate(handle, true)), EX_ILLEGAL_ARGUMENT);
        EXPECT_EQ(exception_of(device->hal->batch(handle, 10 * kMs, 0)), EX_ILLEGAL_ARGUMENT);
        EXPECT_EQ(exception_of(device->hal->flush(handle)), EX_ILLEGAL_ARGUMENT);
    }

    std::unique_ptr<ProfileDevice> device;
    std::shared_ptr<QelvoControl> control;
    std::shared_ptr<FrameworkCallback> callback;
};

TEST_F(DynamicSensorTest, ConnectListsAndStreamsDisconnectStopsAndRefuses) {
    expect_refused_as_unknown(kDock);
    // Before any connection, describe already names the dock, reports it disconnected and gives
    // the control interface as the holder of that state.
    EXPECT_EQ(described_dynamic(*control),
              nlohmann::json::parse(R"([{"handle": 20, "name": ")" + std::string(kDockName) +
                                    R"(", "connected": false, "by": "control"}])"));

    // Connected by name first; the repeat below uses the handle's text, so both ways of naming the
    // sensor are exercised.
    ASSERT_TRUE(control->setDynamicSensorConnected(kDockName, true).isOk());
    // Connecting again changes nothing and announces nothing.
    ASSERT_TRUE(control->setDynamicSensorConnected("20", true).isOk());
    // A single SensorInfo after two connect calls is what shows the second call was a no-op.
    const auto infos = callback->connected_infos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].sensorHandle, kDock);
    EXPECT_EQ(infos[0].name, kDockName);
    EXPECT_EQ(infos[0].type, SensorType::ACCELEROMETER);
    EXPECT_NE(infos[0].flags & SensorInfo::SENSOR_FLAG_BITS_DYNAMIC_SENSOR, 0);
    EXPECT_TRUE(listed(*device->hal, kDock));
    EXPECT_EQ(described_dynamic(*control)[0].at("connected"), true);

    // Batch before activate so the dock samples every 10 ms with no latency; stepping to 200 ms
    // then has to yield at least 10 dock events.
    ASSERT_TRUE(device->hal->batch(kDock, 10 * kMs, 0).isOk());
    ASSERT_TRUE(device->hal->activate(kDock, true).isOk());
    const auto streamed = of_handle(device->run_until(200 * kMs, 10 * kMs), kDock);
    ASSERT_GE(streamed.size(), 10u);
    EXPECT_EQ(streamed[0].event.sensorType, SensorType::ACCELEROMETER);

    // Disconnecting while the sensor is active: the next 200 ms of stepping must write nothing for
    // the dock, and the handle must be refused again, not merely inactive.
    ASSERT_TRUE(control->setDynamicSensorConnected("20", false).isOk());
    const auto after = of_handle(device->run_until(400 * kMs, 10 * kMs), kDock);
    EXPECT_TRUE(after.empty()) << after.size() << " events after the disconnection";
    expect_refused_as_unknown(kDock);
    EXPECT_EQ(described_dynamic(*control)[0].at("connected"), false);

    // take() drains both notices in the order they were sent: the connection first, the
    // disconnection second.
    const auto notices = callback->take();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(notices[0].connected);
    EXPECT_FALSE(notices[1].connected);
    EXPECT_EQ(notices[1].handle, kDock);
}

// Notes the event queue's write counter when it hears a disconnection.
class CountingCallback : public FrameworkCallback {
  public:
    // `written` is the reader's counter and must outlive this callback; here the fixture's device
    // owns it for the whole test.
    explicit CountingCallback(const std::atomic<uint64_t>* written) : written_(written) {}
    ndk::ScopedAStatus onDynamicSensorsDisconnected(const std::vector<int32_t>& handles) override {
        // The snapshot is taken before forwarding, so it records how many events had been written
        // at the moment the HAL sent the disconnection.
        written_at_notice.store(written_->load());
        return FrameworkCallback::onDynamicSensorsDisconnected(handles);
    }
    std::atomic<uint64_t> written_at_notice{0};

  private:
    const std::atomic<uint64_t>* written_;
};

// The playing scenario's windows set the dock's state at its own t over the control
// interface's choice, which holds again between windows; the framework hears each change once,
// in order, a held batch written before the disconnection's notice.
TEST_F(DynamicSensorTest, ScenarioWindowsOverrideTheControlChoice) {
    // Scenario t from 0.1 to 0.3 s forces the dock on, and from 0.5 to 0.7 s forces it off.
    // Between and after these windows the control interface's last choice holds again: hence "off
    // by control" at 0.31 s and "on by control" at 0.75 s.
    auto parsed = scenario::parse_scenario(R"({"timeline": [{"type": "hold"}], "faults": [
        {"sensor": 20, "kind": "connect", "from_s": 0.1, "duration_s": 0.2},
        {"sensor": 20, "kind": "disconnect", "from_s": 0.5, "duration_s": 0.2}]})",
                                           {});
    ASSERT_TRUE(parsed) << parsed.error().message;
    std::shared_ptr<const scenario::Scenario> dock = std::move(parsed).value();
    device->hal->install_source(std::make_unique<scenario::ScenarioSource>(dock, 9),
                                scenario_info(dock, 9, "dock"));
    // Initializing again replaces the fixture's callback, so from here on every notice goes to
    // `counting`.
    auto counting = ndk::SharedRefBase::make<CountingCallback>(device->reader->write_counter());
    ASSERT_TRUE(device->hal
                    ->initialize(device->reader->descriptor(), QelvoSensors::Descriptor<int32_t>{},
                                 counting)
                    .isOk());
    // take() drains, so heard() collects into `notices` across calls and counts everything heard
    // so far.
    std::vector<DynamicNotice> notices;
    // The notifier thread's notices: waits until `count` are heard (20 s at most).
    const auto heard = [&](size_t count) {
        // After 20 s heard() returns whatever count it reached, so the ASSERT_EQ that follows
        // fails instead of the test hanging.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            for (auto& n : counting->take()) notices.push_back(std::move(n));
            if (notices.size() >= count || std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return notices.size();
    };
    // Reads the dock's state from describe as text such as "on by scenario".
    const auto state = [&] {
        const nlohmann::json d = described_dynamic(*control)[0];
        return std::string(d.at("connected") ? "on" : "off") + " by " +
               d.at("by").get<std::string>();
    };

    // Loaded while the pump runs: its t = 0 is where the pump takes it, at its next pass.
    (void)device->run_until(g_test_clock.load() - kPumpStart + kMs, kMs);
    // The HAL's test-clock time for scenario t = 0. All the `at(ms)` deadlines below add to it;
    // for example, at(150) is offset + 150 000 000 ns.
    const std::optional<int64_t> offset = device->hal->source_info().offset_ns;
    ASSERT_TRUE(offset);
    const auto at = [&](int64_t scenario_ms) { return *offset + scenario_ms * kMs; };
    (void)device->run_until(at(50), 10 * kMs);
    EXPECT_EQ(state(), "off by control");
    (void)device->run_until(at(150), 10 * kMs);
    EXPECT_EQ(state(), "on by scenario");
    ASSERT_EQ(heard(1), 1u);
    EXPECT_TRUE(listed(*device->hal, kDock));

    // Held for a second: nothing of it written until the window ends at 0.3 s.
    ASSERT_TRUE(device->hal->batch(kDock, 10 * kMs, 1000 * kMs).isOk());
    // With 1000 ms of latency, none of the dock's samples is written by 290 ms. The disconnect at
    // the window's end, 300 ms, has to release them.
    ASSERT_TRUE(device->hal->activate(kDock, true).isOk());
    const auto held = of_handle(device->run_until(at(290), 10 * kMs), kDock);
    EXPECT_TRUE(std::none_of(held.begin(), held.end(), [](const Written& w) {
        return w.event.sensorType == SensorType::ACCELEROMETER;
    }));
    // `before` and `after` bracket the step across 0.3 s, where both the held batch and the
    // disconnection happen.
    const uint64_t before = device->reader->write_counter()->load();
    const auto delivered = of_handle(device->run_until(at(310), 10 * kMs), kDock);
    const uint64_t after = device->reader->write_counter()->load();
    EXPECT_GE(delivered.size(), 10u) << "the held batch at the disconnection";
    EXPECT_EQ(state(), "off by control");
    ASSERT_EQ(heard(2), 2u);
    EXPECT_GT(after, before);
    // Equal to `after` means every write in that step, the held batch included, had already
    // happened when the framework heard the disconnection.
    EXPECT_EQ(counting->written_at_notice.load(), after) << "notice before the held batch";
    expect_refused_as_unknown(kDock);

    // The control interface's choice: heard before the call returns.
    ASSERT_TRUE(control->setDynamicSensorConnected(kDockName, true).isOk());
    // A change made through the control interface is notified before the call returns, so it is
    // taken directly and appended by hand to keep `notices` in order.
    EXPECT_EQ(counting->take().size(), 1u);
    notices.push_back({true, kDock, kDockName});
    EXPECT_EQ(state(), "on by control");
    (void)device->run_until(at(550), 10 * kMs);
    // Inside the 0.5 to 0.7 s window the scenario overrides control's "on". heard(4) counts the
    // hand-appended connection plus this disconnection.
    EXPECT_EQ(state(), "off by scenario");
    ASSERT_EQ(heard(4), 4u);
    // Chosen again in the window: kept, nothing changes, nothing heard.
    ASSERT_TRUE(control->setDynamicSensorConnected(kDockName, false).isOk());
    ASSERT_TRUE(control->setDynamicSensorConnected(kDockName, true).isOk());
    // Both calls fall inside the disconnect window, so the dock stays off and unlisted. The last
    // choice, connect, is what takes over once the window closes.
    EXPECT_TRUE(counting->take().empty());
    EXPECT_FALSE(listed(*device->hal, kDock));
    (void)device->run_until(at(750), 10 * kMs);
    EXPECT_EQ(state(), "on by control");
    ASSERT_EQ(heard(5), 5u);
    std::string order;
    for (const DynamicNotice& n : notices) order += n.connected ? "C" : "D";
    // Five notices in all, alternating: scenario on, scenario off at the window's end, control on,
    // scenario off, control on after 0.7 s.
    EXPECT_EQ(order, "CDCDC");
    EXPECT_TRUE(listed(*device->hal, kDock));
}

// The framework's callback failing, or absent, leaves the change made.
TEST_F(DynamicSensorTest, AFailingOrMissingCallbackDoesNotStopTheChange) {
    auto failing = ndk::SharedRefBase::make<FailingCallback>();
    ASSERT_TRUE(device->hal
                    ->initialize(device->reader->descriptor(), QelvoSensors::Descriptor<int32_t>{},
                                 failing)
                    .isOk());
    EXPECT_TRUE(control->setDynamicSensorConnected(kDockName, true).isOk());
    EXPECT_TRUE(listed(*device->hal, kDock));
    // The failed status did not stop the dock from being listed, and the base handler still
    // recorded the one notice.
    EXPECT_EQ(failing->take().size(), 1u);
    ASSERT_TRUE(initialize(*device->hal, *device->reader).isOk());  // no callback
    // With no callback registered the disconnection still takes effect, and the replaced failing
    // callback hears nothing more.
    EXPECT_TRUE(control->setDynamicSensorConnected(kDockName, false).isOk());
    EXPECT_FALSE(listed(*device->hal, kDock));
    EXPECT_TRUE(failing->take().empty());
}

TEST(DynamicSensorControl, RefusesWhatIsNotADynamicSensorOfTheServedProfile) {
    ProfileDevice phone(shipped_profile("phone"));
    auto in_profile = ndk::SharedRefBase::make<QelvoControl>(phone.hal);
    // A default-mode HAL and a platform-mode HAL, whose controls must refuse even handle 20, which
    // is dynamic in the phone profile.
    auto described = ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(1));
    auto in_default = ndk::SharedRefBase::make<QelvoControl>(described);
    auto platform =
        ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(1), HalMode::kPlatform);
    auto in_platform = ndk::SharedRefBase::make<QelvoControl>(platform);
    // Each row is tried for both connect and disconnect. "20x" shows the handle must be the entire
    // string, and "1" shows a static sensor's handle is refused like a name.
    const struct {
        const char* why;
        QelvoControl* control;
        const char* name;
    } kCases[] = {
        {"unknown name", in_profile.get(), "LIS2DW12"},
        {"a static sensor's name", in_profile.get(), "BMI270 Accelerometer"},
        {"a static sensor's handle", in_profile.get(), "1"},
        {"no sensor's handle", in_profile.get(), "21"},
        {"handle with trailing text", in_profile.get(), "20x"},
        {"empty", in_profile.get(), ""},
        {"default mode", in_default.get(), "20"},
        {"platform mode", in_platform.get(), "20"},
    };
    for (const auto& c : kCases) {
        for (const bool connect : {true, false}) {
            SCOPED_TRACE(std::string(c.why) + (connect ? ", connect" : ", disconnect"));
            EXPECT_EQ(exception_of(c.control->setDynamicSensorConnected(c.name, connect)),
                      EX_ILLEGAL_ARGUMENT);
        }
    }
    // None of the refusals connected the dock as a side effect.
    EXPECT_FALSE(listed(*phone.hal, kDock));
}

// Each activation of a marked sensor begins with its frame, ahead of its first event; an
// unmarked sensor has none, and activating an active sensor again writes none.
TEST(AdditionalInfo, AFrameBeginsEachActivationOfAMarkedSensor) {
    ProfileDevice device(shipped_profile("phone"));
    // These periods are what each SAMPLING frame must report, in seconds: 0.010 for 1 and 0.005
    // for 2.
    ASSERT_TRUE(device.hal->batch(kAccel, 10 * kMs, 0).isOk());
    ASSERT_TRUE(device.hal->batch(kGyro, 5 * kMs, 0).isOk());
    for (const int32_t h : {kAccel, kGyro, kMag}) ASSERT_TRUE(device.hal->activate(h, true).isOk());
    // Activating handle 1 while it is already active must add no second frame.
    ASSERT_TRUE(device.hal->activate(kAccel, true).isOk());
    auto events = device.run_until(100 * kMs, 10 * kMs);
    ASSERT_TRUE(device.hal->activate(kAccel, false).isOk());
    // A real second activation after the deactivation, so handle 1 expects two frames and handle 2
    // expects one.
    ASSERT_TRUE(device.hal->activate(kAccel, true).isOk());
    auto more = device.run_until(200 * kMs, 10 * kMs);
    events.insert(events.end(), more.begin(), more.end());

    const struct {
        int32_t handle;
        double period_s;
        size_t activations;
    } kMarked[] = {{kAccel, 0.010, 2}, {kGyro, 0.005, 1}};
    for (const auto& m : kMarked) {
        SCOPED_TRACE(m.handle);
        const auto frames = frames_of(events, m.handle);
        // Every activation writes exactly four frames, in the order given in kOrder.
        ASSERT_EQ(frames.size(), 4 * m.activations);
        const InfoType kOrder[] = {InfoType::AINFO_BEGIN, InfoType::AINFO_INTERNAL_TEMPERATURE,
                                   InfoType::AINFO_SAMPLING, InfoType::AINFO_END};
        for (size_t k = 0; k < frames.size(); ++k) {
            const AdditionalInfo& info = frames[k].event.payload.get<Payload::additional>();
            EXPECT_EQ(info.type, kOrder[k % 4]) << "frame " << k;
            EXPECT_EQ(info.serial, 0);
            if (info.type == InfoType::AINFO_SAMPLING) {
                const auto& v = info.payload.get<InfoPayload::dataFloat>().values;
                // The first value is the period in seconds; the second value is expected to be
                // zero.
                EXPECT_FLOAT_EQ(v[0], static_cast<float>(m.period_s));
                EXPECT_EQ(v[1], 0.0f);
            }
            if (info.type == InfoType::AINFO_INTERNAL_TEMPERATURE) {
                const float c = info.payload.get<InfoPayload::dataFloat>().values[0];
                // The internal temperature must lie strictly between 0 and 60.
                EXPECT_GT(c, 0.0f);
                EXPECT_LT(c, 60.0f);
            }
        }
        // In the written order, each frame's END comes before the activation's first event.
        size_t ends = 0, data_after_end = 0;
        bool in_frame = false;
        for (const Written& w : events) {
            if (w.event.sensorHandle != m.handle) continue;
            if (w.event.sensorType == SensorType::ADDITIONAL_INFO) {
                const auto type = w.event.payload.get<Payload::additional>().type;
                // BEGIN resets the count, so at the end data_after_end holds only the events
                // following the last frame.
                if (type == InfoType::AINFO_BEGIN) in_frame = true, data_after_end = 0;
                if (type == InfoType::AINFO_END) in_frame = false, ++ends;
                continue;
            }
            // Every data event must fall after some END and outside any BEGIN to END span.
            EXPECT_FALSE(in_frame) << "an event inside the frame";
            EXPECT_GT(ends, 0u) << "an event before the first frame";
            ++data_after_end;
        }
        EXPECT_EQ(ends, m.activations);
        // The last activation went on to produce events after its frame.
        EXPECT_GT(data_after_end, 0u);
    }
    // Handle 3 streamed events but was never given a frame.
    EXPECT_TRUE(frames_of(events, kMag).empty());
    EXPECT_FALSE(of_handle(events, kMag).empty());
}

// While data is injected nothing synthetic is written: no frame either.
TEST(AdditionalInfo, NoFrameWhileDataIsInjected) {
    ProfileDevice device(shipped_profile("phone"));
    // In data-injection mode, activation must write nothing synthetic, not even the frame a marked
    // sensor otherwise gets.
    ASSERT_TRUE(device.hal->setOperationMode(ISensors::OperationMode::DATA_INJECTION).isOk());
    ASSERT_TRUE(device.hal->activate(kAccel, true).isOk());
    EXPECT_TRUE(device.drain().empty());  // what the activation wrote
}

}  // namespace
}  // namespace qelvo::testing
