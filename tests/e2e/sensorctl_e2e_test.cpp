// qelvo-sensorctl against the real service: its output formats, Ctrl-C, and never hanging on
// a service that is absent or dies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "e2e_support.h"
#include "hal/internal/sensor_catalogue.h"
#include "transport/event_queue_reader.h"

namespace qelvo::testing {
namespace {

using SensorctlTest = ServiceTest;

TEST_F(SensorctlTest, ListAsJsonLines) {
    auto list = sensorctl({"list", "--format", "jsonl"});
    ASSERT_EQ(list->wait_exit(20s), 0) << list->err();
    const auto lines = ChildProcess::lines(list->out());
    const auto catalogue = sensor_catalogue();
    ASSERT_EQ(lines.size(), catalogue.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string prefix = "{\"sensorHandle\": " + std::to_string(i + 1) +
                                   ", \"name\": \"" + catalogue[i].name + "\", \"vendor\": \"" +
                                   catalogue[i].vendor + "\", \"version\": 1, ";
        EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix);
        EXPECT_NE(lines[i].find("\"typeAsString\": \"" + catalogue[i].typeAsString + "\""),
                  std::string::npos);
        EXPECT_EQ(lines[i].back(), '}');
    }
}

// Each JSON line: the fixed keys, the value count of its payload, status for vec3, read after
// it was made. Ctrl-C ends the stream with status 0 and deactivates what it activated.
TEST_F(SensorctlTest, StreamJsonLinesAndCtrlC) {
    auto stream = sensorctl({"stream", "--sensors", "3,6,7,8", "--format", "jsonl"});
    const std::regex line_re(
        R"re(\{"timestamp": (\d+), "sensorHandle": (\d+), "sensorType": (\d+), )re"
        R"re("payload": "(vec3|vec4|data|scalar|meta)", "values": \[([^\]]*)\])re"
        R"re((, "status": 3)?, "read_ns": (\d+)\})re");
    const std::map<std::string, std::pair<size_t, int>> expected = {
        {"vec3", {3, 3}}, {"data", {16, 6}}, {"vec4", {4, 7}}, {"scalar", {1, 8}}};
    int lines = 0;
    while (lines < 12) {
        const auto line = stream->wait_for_out_line([](const std::string&) { return true; }, 20s);
        ASSERT_TRUE(line) << stream->err();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*line, m, line_re)) << *line;
        const auto& [count, handle] = expected.at(m[4]);
        EXPECT_EQ(std::stoi(m[2]), handle) << *line;
        const std::string values = m[5];
        EXPECT_EQ(static_cast<size_t>(std::count(values.begin(), values.end(), ',')) + 1, count)
            << *line;
        EXPECT_EQ(m[6].matched, m[4] == "vec3") << *line;
        EXPECT_GE(std::stoll(m[7]), std::stoll(m[1])) << "read after it was made: " << *line;
        ++lines;
    }
    stream->signal(SIGINT);
    ASSERT_EQ(stream->wait_exit(20s), 0) << stream->err();

    // Nothing left enabled: a queue of ours receives nothing.
    auto reader = initialize();
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->wait_for_events(300ms));
}

TEST_F(SensorctlTest, ServiceDeathEndsTheStreamWithOneLine) {
    auto stream = sensorctl({"stream", "--format", "jsonl"});
    ASSERT_TRUE(stream->wait_for_out_line([](const std::string&) { return true; }, 20s))
        << stream->err();
    service_->signal(SIGKILL);
    const auto status = stream->wait_exit(20s);
    ASSERT_TRUE(status) << "still running after the service died";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(stream->err(), "qelvo-sensorctl: the service died\n");
}

TEST_F(SensorctlTest, StatsPerSensor) {
    auto stats = sensorctl({"stats", "--duration", "1", "--sensors", "1,8", "--format", "jsonl"});
    ASSERT_EQ(stats->wait_exit(30s), 0) << stats->err();
    const auto lines = ChildProcess::lines(stats->out());
    ASSERT_EQ(lines.size(), 2u) << stats->out();
    const std::regex re(
        R"re(\{"sensorHandle": (\d+), "events": (\d+), "rate_hz": [0-9.]+, "period_median_ns": (\d+), )re"
        R"re("period_p99_deviation_ns": \d+, "latency_median_ns": -?\d+, "latency_p99_ns": -?\d+\})re");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, re)) << lines[i];
        EXPECT_EQ(m[1], i == 0 ? "1" : "8");
        EXPECT_GT(std::stoll(m[2]), 1);
        EXPECT_GE(std::stoll(m[3]), 20'000'000) << "the pump sleeps 20 ms per cycle";
    }
}

// Handles are checked against the service's list: streaming an unknown one is a bad argument
// that names the existing handles; a flush is allowed for any handle and says when it is not
// listed.
TEST_F(SensorctlTest, HandlesCheckedAgainstTheList) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out_has;
        std::string err;
    } cases[] = {
        {{"stream", "--sensors", "9", "--duration", "5"}, 2, "",
         "qelvo-sensorctl: --sensors: the service lists no sensor with handle 9 (handles: "
         "1,2,3,4,5,6,7,8)\n"},
        {{"stats", "--sensors", "1,42"}, 2, "",
         "qelvo-sensorctl: --sensors: the service lists no sensor with handle 42 (handles: "
         "1,2,3,4,5,6,7,8)\n"},
        {{"flush", "9"}, 0, "flush 9: ok (not a listed handle", ""},
        {{"flush", "1"}, 0, "flush 1: ok\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto ctl = sensorctl(c.args);
        EXPECT_EQ(ctl->wait_exit(20s), c.status);
        EXPECT_NE(ctl->out().find(c.out_has), std::string::npos) << ctl->out();
        EXPECT_EQ(ctl->err(), c.err);
    }
}

// The write counter of the event queue that process `pid` made, read through its descriptor;
// 0 while there is none.
uint64_t queue_write_counter(pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        char target[256] = {};
        const std::string link = fds + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target).find("qelvo-event-queue") == std::string::npos) continue;
        const int own = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
        if (own < 0) continue;
        uint64_t counter = 0;
        const bool ok = ::pread(own, &counter, sizeof counter,
                                      EventQueueReader::kWriteCounterOffset) == sizeof counter;
        ::close(own);
        if (ok) return counter;
    }
    return 0;
}

// stats cut short by the service's death prints what it measured, then exits with 1.
TEST_F(SensorctlTest, StatsCutShortReportsWhatItMeasured) {
    auto stats = sensorctl({"stats", "--duration", "600", "--sensors", "1", "--format", "jsonl"});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (queue_write_counter(stats->pid()) < 2 * EventQueueReader::kSlotSize && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);  // polls a condition, bounded by the deadline
    }
    ASSERT_GE(queue_write_counter(stats->pid()), 2 * EventQueueReader::kSlotSize) << "no events reached the client";
    service_->signal(SIGKILL);
    const auto status = stats->wait_exit(20s);
    ASSERT_TRUE(status) << "still running after the service died";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(stats->err().rfind("qelvo-sensorctl: the service died", 0), 0u) << stats->err();
    const auto lines = ChildProcess::lines(stats->out());
    ASSERT_EQ(lines.size(), 1u) << stats->out();
    EXPECT_EQ(lines[0].rfind("{\"sensorHandle\": 1, \"events\": ", 0), 0u) << lines[0];
}

// No service manager at all, or a manager without the service: one line, status 1, no hang.
TEST(SensorctlAbsentService, OneLineAndStatusOne) {
    for (const bool with_manager : {false, true}) {
        SCOPED_TRACE(with_manager ? "manager without the service" : "no service manager");
        TempDir dir;
        std::unique_ptr<ChildProcess> manager;
        if (with_manager) manager = start_service_manager(dir.path(), false);
        for (const char* command : {"list", "stream", "flush"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> argv = {kSensorctlBin, command};
            if (std::string(command) == "flush") argv.push_back("1");
            ChildProcess ctl(argv, {{"QELVO_BINDER_DIR", dir.path()}});
            EXPECT_EQ(ctl.wait_exit(20s), 1);
            EXPECT_EQ(ChildProcess::lines(ctl.err()).size(), 1u) << ctl.err();
            EXPECT_EQ(ctl.err().rfind("qelvo-sensorctl: ", 0), 0u) << ctl.err();
        }
    }
}

}  // namespace
}  // namespace qelvo::testing
