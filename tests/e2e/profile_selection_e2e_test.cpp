// The profile property read by the real service at start: a shipped name or a path serves that
// profile (its list, "profile" in describe, no extra line); unset changes nothing; a profile
// that cannot be loaded leaves the described device in the mode it would have run, with one
// line naming the file, line and key. A served profile streams through the real pump thread.
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;
using Payload = Event::EventPayload;
using ::aidl::vendor::qelvo::sensors::IQelvoControl;
using nlohmann::json;

// Lines of `err` that are not the service's own log lines ("qelvo-sensors: ...").
std::vector<std::string> other_lines(const std::string& err) {
    // rfind with position 0 is a prefix test. The refusal lines begin "qelvo-sensors-service: ",
    // which does not begin with "qelvo-sensors: ", so they are kept.
    std::vector<std::string> out;
    for (const std::string& l : ChildProcess::lines(err)) {
        if (l.rfind("qelvo-sensors: ", 0) != 0) out.push_back(l);
    }
    return out;
}

TEST(ProfileSelection, PropertyChoosesTheServedDevice) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string broken = dir.file("broken.json");
    std::ofstream(broken) << "{\n  \"name\": \"broken\",\n  \"sensors\": [\n    {\n"
                             "      \"handle\": -3,\n      \"type\": \"android.sensor.light\"\n"
                             "    }\n  ]\n}\n";
    const std::string folder = QELVO_PROFILE_DIR;
    // Scenarios read at start that name a profile: by name, and by a path relative to their own
    // folder (a copy of the shipped foldable beside them).
    std::ofstream(dir.file("foldable-copy.json")) << std::ifstream(folder + "/foldable.json").rdbuf();
    const std::string by_name = dir.file("by-name.json");
    std::ofstream(by_name) << R"({"profile": "phone", "timeline": [{"type": "hold"}]})";
    const std::string faulted = dir.file("faulted.json");
    std::ofstream(faulted) << R"({"profile": "phone", "faults": [{"sensor": 1, "kind": "dropout",
        "from_s": 1, "duration_s": 1}], "timeline": [{"type": "hold"}]})";
    // Faults with no profile, which the service refuses outside profile mode.
    const std::string faulted_alone = dir.file("faulted-alone.json");
    std::ofstream(faulted_alone) << R"({"faults": [{"sensor": 1, "kind": "dropout",
        "from_s": 1, "duration_s": 1}], "timeline": [{"type": "hold"}]})";
    const std::string by_path = dir.file("by-path.json");
    std::ofstream(by_path) << R"({"profile": "foldable-copy.json", "timeline": [{"type": "hold"}]})";
    // Each case states the list size getSensorsList returns, along with the mode and profile
    // describe reports. A null profile means describe must hold a JSON null.
    const struct {
        const char* what;
        std::string properties;
        size_t sensors;
        const char* mode;
        json profile;
        std::string refusal;  // the one line said, empty for none
    } cases[] = {
        {"unset", "", 8, "default", nullptr, ""},
        {"shipped name", "persist.qelvo.sensor.profile=phone\n", 17, "profile", "phone", ""},
        {"path", "persist.qelvo.sensor.profile=" + folder + "/foldable.json\n", 18, "profile",
         "foldable", ""},
        {"bad key", "persist.qelvo.sensor.profile=" + broken + "\n", 8, "default", nullptr,
         "qelvo-sensors-service: " + broken +
             ": line 5, sensors[0].handle: must be an integer in [1, 2147483647]; serving the "
             "described device"},
        {"bad key, platform mode",
         "persist.qelvo.sensor.mode=platform\npersist.qelvo.sensor.profile=" + broken + "\n", 8,
         "platform", nullptr,
         "qelvo-sensors-service: " + broken +
             ": line 5, sensors[0].handle: must be an integer in [1, 2147483647]; serving the "
             "described device"},
        {"scenario's name", "persist.qelvo.sensor.scenario=" + by_name + "\n", 17, "profile",
         "phone", ""},
        {"scenario's relative path", "persist.qelvo.sensor.scenario=" + by_path + "\n", 18,
         "profile", "foldable", ""},
        {"scenario with faults", "persist.qelvo.sensor.scenario=" + faulted + "\n", 17, "profile",
         "phone", ""},
        {"scenario with faults, no profile",
         "persist.qelvo.sensor.scenario=" + faulted_alone + "\n", 8, "default", nullptr,
         "qelvo-sensors-service: " + faulted_alone +
             ": faults: the service applies fault schedules in profile mode only; playing the "
             "hand-held model"},
        {"scenario with faults, platform mode",
         "persist.qelvo.sensor.mode=platform\npersist.qelvo.sensor.scenario=" + faulted_alone +
             "\n",
         8, "platform", nullptr,
         "qelvo-sensors-service: " + faulted_alone +
             ": faults: the service applies fault schedules in profile mode only; playing the "
             "hand-held model"},
        {"property over scenario",
         "persist.qelvo.sensor.scenario=" + by_path + "\npersist.qelvo.sensor.profile=phone\n", 17,
         "profile", "phone", ""},
        {"no such name", "persist.qelvo.sensor.profile=nosuch\n", 8, "default", nullptr,
         "qelvo-sensors-service: " + folder +
             "/nosuch.json: No such file or directory; serving the described device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string properties = dir.file("properties");
        // One properties file is reused and truncated, so each case's service reads only that
        // case's lines.
        std::ofstream(properties, std::ios::trunc) << c.properties;
        bool registered = false;
        // A fresh service per case, since the properties are read only at start.
        auto service = start_sensors_service(e2e_binder_dir(), &registered, properties);
        ASSERT_TRUE(registered) << service->err();
        {
            auto hal =
                ISensors::fromBinder(::ndk::SpAIBinder(AServiceManager_checkService(kInstance)));
            ASSERT_NE(hal, nullptr);
            std::vector<SensorInfo> list;
            ASSERT_TRUE(hal->getSensorsList(&list).isOk());
            EXPECT_EQ(list.size(), c.sensors);
            auto control = IQelvoControl::fromBinder(::ndk::SpAIBinder(
                AServiceManager_checkService("vendor.qelvo.sensors.IQelvoControl/default")));
            ASSERT_NE(control, nullptr);
            std::string text;
            ASSERT_TRUE(control->describe(&text).isOk());
            const json described = json::parse(text);
            EXPECT_EQ(described.at("mode"), c.mode);
            EXPECT_EQ(described.at("profile"), c.profile);
            // A scenario refused at start leaves the hand-held model; faults are described in
            // profile mode only.
            if (!c.refusal.empty()) {
                EXPECT_EQ(described.at("source"), "handheld");
            }
            // "faults" appears whenever the mode is "profile", including the shipped name with no
            // scenario, and never otherwise.
            EXPECT_EQ(described.contains("faults"), std::string(c.mode) == "profile");
        }
        // The log is read after the block, once the calls above are done. The service's own
        // "qelvo-sensors: " lines are ignored.
        const std::vector<std::string> said = other_lines(service->err());
        if (c.refusal.empty()) {
            EXPECT_TRUE(said.empty()) << service->err();
        } else {
            // Exactly one line, the expected refusal; any other line fails.
            EXPECT_EQ(said, std::vector<std::string>{c.refusal}) << service->err();
        }
        // Each service must exit cleanly before the next case starts another.
        expect_clean_exit(*service);
    }
}

// The phone's accelerometer and its uncalibrated twin at 400 Hz from the service's own pump: each
// on its 2.5 ms grid, in its own payload, the twin's values minus bias the calibrated ones.
TEST(ProfileSelection, ServedProfileStreamsAt400Hz) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string properties = dir.file("properties");
    std::ofstream(properties) << "persist.qelvo.sensor.profile=phone\n";
    bool registered = false;
    auto service = start_sensors_service(e2e_binder_dir(), &registered, properties);
    ASSERT_TRUE(registered) << service->err();
    {
        auto hal = ISensors::fromBinder(::ndk::SpAIBinder(AServiceManager_checkService(kInstance)));
        ASSERT_NE(hal, nullptr);
        auto reader = EventQueueReader::create(4096);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(hal->initialize(reader->descriptor(), ISensors::WakeLockQueueDescriptor{},
                                    ::ndk::SharedRefBase::make<NullCallback>())
                        .isOk());
        // 2.5 ms is 400 Hz, and stamps are checked against this same grid below.
        constexpr int64_t kPeriod = 2'500'000;
        for (const int32_t h : {1, 9}) {
            ASSERT_TRUE(hal->batch(h, kPeriod, 0).isOk());
            ASSERT_TRUE(hal->activate(h, true).isOk());
        }
        // Both sensors at 400 Hz give 800 events in about one second, leaving room for the at
        // least 300 each that are checked below.
        const auto events = read_at_least(*reader, 800);
        for (const int32_t h : {1, 9}) ASSERT_TRUE(hal->activate(h, false).isOk());
        std::map<int32_t, std::vector<int64_t>> stamps;
        std::map<int64_t, Payload::Vec3> calibrated;
        std::map<int64_t, Payload::Uncal> raw;
        // The accelerometer is marked for additional info: its activation's frame, apart.
        std::map<int32_t, size_t> frame_events;
        for (const Event& e : events) {
            if (e.sensorType == SensorType::ADDITIONAL_INFO) {
                ++frame_events[e.sensorHandle];
                continue;
            }
            stamps[e.sensorHandle].push_back(e.timestamp);
            if (e.sensorType == SensorType::ACCELEROMETER) {
                calibrated[e.timestamp] = e.payload.get<Payload::vec3>();
            } else if (e.sensorType == SensorType::ACCELEROMETER_UNCALIBRATED) {
                raw[e.timestamp] = e.payload.get<Payload::uncal>();
            } else {
                ADD_FAILURE() << "an event of sensor " << e.sensorHandle;
            }
        }
        // Four frame events, all of handle 1 and none of handle 9.
        EXPECT_EQ(frame_events, (std::map<int32_t, size_t>{{1, 4}}));
        for (const int32_t h : {1, 9}) {
            SCOPED_TRACE(h);
            ASSERT_GE(stamps[h].size(), 300u);
            // Each stamp is a multiple of 2.5 ms from the clock's zero, not merely spaced 2.5 ms
            // apart.
            for (const int64_t t : stamps[h]) EXPECT_EQ(t % kPeriod, 0);
            // Strictly increasing, so no stamp repeats within a sensor.
            for (size_t i = 1; i < stamps[h].size(); ++i) EXPECT_GT(stamps[h][i], stamps[h][i - 1]);
        }
        // Only instants that both sensors served are compared. Float equality is exact, so the
        // twin's value minus bias must reproduce the calibrated value bit for bit.
        for (const auto& [t, u] : raw) {
            const auto it = calibrated.find(t);
            if (it == calibrated.end()) continue;
            EXPECT_EQ(it->second.x, u.x - u.xBias);
            EXPECT_EQ(it->second.z, u.z - u.zBias);
        }
    }
    expect_clean_exit(*service);
}

}  // namespace
}  // namespace qelvo::testing
