// The console's request guard, event hub and recorder.
#include <gtest/gtest.h>

#include <thread>

#include "tools/console/event_batch.h"
#include "tools/console/event_hub.h"
#include "tools/console/recorder.h"
#include "tools/console/request_guard.h"

namespace qelvo::testing {

using namespace ::qelvo::console;
namespace {

using namespace std::chrono_literals;

TEST(RequestGuardTest, AcceptsOnlyItsOwnHostAndOrigin) {
    const RequestGuard guard({"127.0.0.1:8470", "localhost:8470"}, "abc");
    struct Case {
        const char* host;
        const char* origin;  // nullptr: no Origin header
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8470", nullptr, true},
        {"localhost:8470", "http://127.0.0.1:8470", true},
        {"evil.example:8470", nullptr, false},        // a rebound name
        {"127.0.0.1:8471", nullptr, false},           // another port
        {"127.0.0.1:8470", "http://evil.example", false},
        {"127.0.0.1:8470", "https://127.0.0.1:8470", false},
        {"127.0.0.1:8470", "http://127.0.0.1:8470.evil.example", false},
        {"127.0.0.1:8470", "null", false},            // a sandboxed or file page
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        const std::string origin = c.origin ? c.origin : "";
        EXPECT_EQ(guard.allowed(c.host, c.origin ? &origin : nullptr), c.allowed)
            << c.host << " " << origin;
    }
}

TEST(RequestGuardTest, TokenMustMatchWhole) {
    const RequestGuard guard({"h:1"}, make_token());
    EXPECT_EQ(guard.token().size(), 32u);
    EXPECT_TRUE(guard.token_ok(guard.token()));
    for (const std::string& wrong :
         {std::string(), guard.token().substr(0, 31), guard.token() + "0",
          std::string(32, '0')}) {
        EXPECT_FALSE(guard.token_ok(wrong)) << wrong;
    }
    EXPECT_NE(make_token(), make_token());
    EXPECT_FALSE(RequestGuard({"h:1"}, "").token_ok(""));  // no token never opens the controls
}

TEST(EventHubTest, EveryReaderGetsEveryMessageInOrderOrIsToldItLagged) {
    EventHub hub;
    uint64_t early = hub.head();
    hub.publish("events", "1");
    uint64_t late = hub.head();
    hub.publish("events", "2");
    EXPECT_EQ(*hub.take(&early, 0ms), "event: events\ndata: 1\n\nevent: events\ndata: 2\n\n");
    EXPECT_EQ(*hub.take(&late, 0ms), "event: events\ndata: 2\n\n");
    EXPECT_EQ(*hub.take(&late, 0ms), "");  // nothing new: empty after the wait

    uint64_t behind = hub.head();
    for (size_t i = 0; i <= EventHub::kMaxBacklog; ++i) hub.publish("events", "x");
    EXPECT_FALSE(hub.take(&behind, 0ms).has_value());
}

TEST(EventHubTest, CloseWakesAWaitingReader) {
    EventHub hub;
    uint64_t cursor = hub.head();
    std::thread closer([&] { hub.close(); });
    EXPECT_EQ(*hub.take(&cursor, 60s), "");
    closer.join();
    EXPECT_TRUE(hub.closed());
}

TEST(EventBatchTest, CarriesHandleTimestampAndValues) {
    using ::aidl::android::hardware::sensors::Event;
    Event e;
    e.sensorHandle = 3;
    e.timestamp = 123456789012345;
    Event::EventPayload::Vec3 v;
    v.x = 1.5f;
    v.y = -2.0f;
    v.z = std::numeric_limits<float>::infinity();
    e.payload.set<Event::EventPayload::vec3>(v);
    const std::vector<Event> events = {e};
    EXPECT_EQ(event_batch_json(events, 99),
              "{\"read_ns\":99,\"events\":[[3,123456789012345,1.5,-2,null]]}");
}

TEST(RecorderTest, RecordsOnlyBetweenStartAndStop) {
    using ::aidl::android::hardware::sensors::Event;
    Recorder recorder;
    Event e;
    e.sensorHandle = 1;
    const std::vector<Event> events = {e};
    recorder.add(events, 1);
    recorder.start("{\"seed\":1}");
    recorder.add(events, 2);
    recorder.stop();
    recorder.add(events, 3);
    const std::string file = recorder.contents();
    EXPECT_EQ(file.rfind("{\"seed\":1}\n", 0), 0u);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
    EXPECT_NE(file.find("\"read_ns\": 2"), std::string::npos) << file;
}

}  // namespace
}  // namespace qelvo::testing
