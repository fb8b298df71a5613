// The console's request guard, event hub and recorder, and how its control routes answer
// without a service.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "tests/support/temp_dir.h"
#include "engine/scenario/scenario_parse.h"
#include "tools/console/api_routes.h"
#include "tools/console/control_routes.h"
#include "tools/console/event_batch.h"
#include "tools/console/event_hub.h"
#include "tools/console/fault_document.h"
#include "tools/console/http_server.h"
#include "tools/console/recorder.h"
#include "tools/console/request_guard.h"
#include "tools/console/token_file.h"

namespace qelvo::testing {

using namespace ::qelvo::console;
namespace {

using namespace std::chrono_literals;

// The guard holds two allowed host:port names and a token; per these cases, a request passes only
// when its Host is one of those names exactly and it has either no Origin or an http Origin naming
// an allowed host, so a changed port, scheme or suffix is refused.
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
    // For each case, a null origin field is passed as a null pointer, so the guard sees a missing
    // header rather than an empty one.
    for (const Case& c : cases) {
        // The local string outlives the call, so the pointer stays valid, and it is "" in the
        // missing case only so the failure message can print it.
        const std::string origin = c.origin ? c.origin : "";
        EXPECT_EQ(guard.allowed(c.host, c.origin ? &origin : nullptr), c.allowed)
            << c.host << " " << origin;
    }
}

// make_token gives a 32-character token here; token_ok must refuse the empty string, a prefix one
// short, the token with one extra character and a same-length string of zeros, so only the whole
// token matches.
TEST(RequestGuardTest, TokenMustMatchWhole) {
    const RequestGuard guard({"h:1"}, make_token());
    EXPECT_EQ(guard.token().size(), 32u);
    EXPECT_TRUE(guard.token_ok(guard.token()));
    for (const std::string& wrong :
         {std::string(), guard.token().substr(0, 31), guard.token() + "0",
          std::string(32, '0')}) {
        EXPECT_FALSE(guard.token_ok(wrong)) << wrong;
    }
    // Two calls must differ, so the token is not a fixed value.
    EXPECT_NE(make_token(), make_token());
    EXPECT_FALSE(RequestGuard({"h:1"}, "").token_ok(""));  // no token never opens the controls
}

// Each reader keeps its own cursor, taken from head(); take returns everything published after
// that cursor as event-stream text and moves the cursor on, so early sees both messages and late
// only the second.
TEST(EventHubTest, EveryReaderGetsEveryMessageInOrderOrIsToldItLagged) {
    EventHub hub;
    uint64_t early = hub.head();
    hub.publish("events", "1");
    uint64_t late = hub.head();
    hub.publish("events", "2");
    EXPECT_EQ(*hub.take(&early, 0ms), "event: events\ndata: 1\n\nevent: events\ndata: 2\n\n");
    EXPECT_EQ(*hub.take(&late, 0ms), "event: events\ndata: 2\n\n");
    EXPECT_EQ(*hub.take(&late, 0ms), "");  // nothing new: empty after the wait

    // The loop runs kMaxBacklog + 1 times, one message more than the hub keeps behind this cursor,
    // so take returns no value to tell the reader it lagged, rather than skipping messages.
    uint64_t behind = hub.head();
    for (size_t i = 0; i <= EventHub::kMaxBacklog; ++i) hub.publish("events", "x");
    EXPECT_FALSE(hub.take(&behind, 0ms).has_value());
}

TEST(EventHubTest, CloseWakesAWaitingReader) {
    EventHub hub;
    uint64_t cursor = hub.head();
    // close() comes from another thread and must end the 60 s wait early; take then returns an
    // empty string, not nullopt, so a closed hub reads as nothing new, and closed() tells the two
    // apart.
    std::thread closer([&] { hub.close(); });
    EXPECT_EQ(*hub.take(&cursor, 60s), "");
    closer.join();
    EXPECT_TRUE(hub.closed());
}

TEST(EventBatchTest, CarriesHandleTimestampAndValues) {
    using ::aidl::android::hardware::sensors::Event;
    Event e;
    e.sensorHandle = 3;
    // The timestamp is above 2^32, so the expected text proves the full 64-bit value is written.
    e.timestamp = 123456789012345;
    Event::EventPayload::Vec3 v;
    v.x = 1.5f;
    v.y = -2.0f;
    // JSON has no infinity, so this value must come out as null; -2.0f must come out as -2.
    v.z = std::numeric_limits<float>::infinity();
    e.payload.set<Event::EventPayload::vec3>(v);
    const std::vector<Event> events = {e};
    EXPECT_EQ(event_batch_json(events, 99),
              "{\"read_ns\":99,\"events\":[[3,123456789012345,1.5,-2,null]]}");
}

// Batches added before start() or after stop() are dropped; the contents are the header line given
// to start() plus one line per batch recorded, so two newlines in all.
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
    // rfind from position 0 tests that the contents begin with the header line.
    EXPECT_EQ(file.rfind("{\"seed\":1}\n", 0), 0u);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
    // The recorder's line has a space after the colon, unlike the compact event_batch_json text
    // above, so the search text must keep that spacing.
    EXPECT_NE(file.find("\"read_ns\": 2"), std::string::npos) << file;
}

// Status 0 and an empty body mean nothing parsable came back.
struct HttpAnswer {
    int status = 0;
    std::string body;
};

// One request on its own connection to 127.0.0.1:`port`, read until the server closes it.
HttpAnswer Request(int port, const std::string& method, const std::string& path,
                   const std::string& body) {
    // SOCK_CLOEXEC keeps the socket out of child processes; if socket() fails the answer is status
    // 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text;
    // A failed connect leaves text empty, so the answer is status 0, and the descriptor is still
    // closed below.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        // Connection: close makes the server end the connection after its reply, which is what
        // stops the read loop; Content-Length is sent even for an empty body.
        const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                    "Content-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                    body;
        for (size_t sent = 0; sent < request.size();) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; a short
            // write resumes from sent, and an error stops sending but still reads any reply.
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent,
                                     MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buf[4096];
        // recv returns 0 when the server closes and -1 on error, either ending the loop; there is
        // no timeout, so a server that keeps the connection open blocks the test here.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;) {
            text.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    HttpAnswer answer;
    // Offset 9 skips "HTTP/1.1 " and atoi stops at the next space, so "HTTP/1.1 409 Conflict"
    // gives 409.
    if (text.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(text.c_str() + 9);
    // The body is everything after the first blank line, taken raw with no Content-Length or
    // chunked decoding.
    if (const size_t end = text.find("\r\n\r\n"); end != std::string::npos) {
        answer.body = text.substr(end + 4);
    }
    return answer;
}

// The fault form's document: the playing scenario with the fault appended at the pump's t, or the
// hand-held model as a scenario; every document built parses with the service's own parser, and
// what it would refuse is refused here first, naming the key.
TEST(FaultDocumentTest, AppendsTheFaultAtTheSourcesTimeOrRefuses) {
    using nlohmann::json;
    // walking already has one fault, so a successful append to it yields two.
    const json walking = json::parse(
        R"({"name": "walking", "loop": true, "timeline": [{"type": "walk", "duration_s": 10}],
            "faults": [{"sensor": 2, "kind": "dropout", "from_s": 1, "duration_s": 1}]})");
    // The expected from_s and start_s of 12.5 come from source_t; t of 400 must not be used.
    const auto described = [](json scenario, const char* source = "scenario:walking") {
        // The pump's t is far on; the playing source's own t is what the fault follows.
        return json{{"t", 400.0}, {"source_t", 12.5}, {"seed", 77}, {"source", source},
                    {"profile", "phone"}, {"scenario", std::move(scenario)}};
    };
    const json spike = {{"sensor", 1}, {"kind", "spike"}, {"duration_s", 2},
                        {"rate_hz", 3}, {"magnitude", 10}};
    // full carries 64 copies of walking's fault, so adding one more must be refused.
    const json full = [&] {
        json s = walking;
        s["faults"] = json::array();
        for (int i = 0; i < 64; ++i) s["faults"].push_back(walking["faults"][0]);
        return s;
    }();
    const struct Case {
        const char* name;
        json described;
        json fault;
        size_t faults;     // in the built document; 0: refused
        int32_t code = 0;  // the refusal's
        std::string error = {};
    } cases[] = {
        {"appended to the playing scenario", described(walking), spike, 2},
        {"a first fault", described(json::parse(R"({"timeline": [{"type": "hold"}]})")),
         {{"sensor", 3}, {"kind", "bias_step"}, {"bias", {1, 2, 3}}}, 1},
        {"the hand-held model", described(nullptr, "handheld"),
         {{"sensor", 8}, {"kind", "binary_proximity"}, {"flicker_hz", 2}, {"duration_s", 1}}, 1},
        {"a kind's default keys", described(walking),
         {{"sensor", 1}, {"kind", "saturate"}, {"duration_s", 1}}, 2},
        {"an unknown kind", described(walking), {{"sensor", 1}, {"kind", "melt"}}, 0,
         EX_ILLEGAL_ARGUMENT, "kind: unknown fault kind \"melt\""},
        {"another kind's key", described(walking),
         {{"sensor", 1}, {"kind", "dropout"}, {"jump_ms", 5}}, 0, EX_ILLEGAL_ARGUMENT,
         "jump_ms: unknown key"},
        {"a missing key", described(walking), {{"sensor", 1}, {"kind", "timestamp_jump"}}, 0,
         EX_ILLEGAL_ARGUMENT, "jump_ms: missing"},
        {"a zero duration", described(walking),
         {{"sensor", 1}, {"kind", "stuck"}, {"duration_s", 0}}, 0, EX_ILLEGAL_ARGUMENT,
         "duration_s: must be more than 0"},
        {"a sensor that is no handle", described(walking), {{"sensor", "a"}, {"kind", "stuck"}}, 0,
         EX_ILLEGAL_ARGUMENT, "sensor: "},
        {"its own start", described(walking),
         {{"sensor", 1}, {"kind", "stuck"}, {"from_s", 0}}, 0, EX_ILLEGAL_ARGUMENT, "from_s: "},
        {"not an object", described(walking), json::array({1}), 0, EX_ILLEGAL_ARGUMENT,
         "expected a JSON object"},
        {"a commanded pose", described(nullptr, "pose"), spike, 0, EX_ILLEGAL_STATE,
         "a fault needs a scenario"},
        {"no profile served", [&] { json d = described(walking); d["profile"] = nullptr; return d; }(),
         spike, 0, EX_ILLEGAL_STATE, "faults play only while the service serves a profile"},
        {"a full list", described(full), spike, 0, EX_ILLEGAL_STATE,
         "the playing scenario already has 64 faults"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // fault_document returns either the built document or an error carrying an exception code
        // and a message.
        const Result<json> built = fault_document(c.described, c.fault);
        if (c.faults == 0) {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().exception_code, c.code);
            // Only the start of the message is compared, so text after a key such as "sensor: "
            // may vary.
            EXPECT_EQ(built.error().message.rfind(c.error, 0), 0u) << built.error().message;
            continue;
        }
        ASSERT_TRUE(built) << built.error().message;
        // The built document is dumped and reparsed with the service's own parser to show it would
        // be accepted.
        const auto parsed = scenario::parse_scenario(built->dump());
        ASSERT_TRUE(parsed) << parsed.error().message << "\n" << built->dump();
        const scenario::Scenario& s = **parsed;
        ASSERT_EQ(s.faults.size(), c.faults);
        const scenario::Fault& added = s.faults.back();
        EXPECT_EQ(added.from_s, 12.5);
        EXPECT_EQ(s.start_s, 12.5) << "reloaded where it plays, so the motion goes on";
        EXPECT_EQ(added.sensor, c.fault["sensor"].get<int32_t>());
        EXPECT_EQ((*built)["faults"].back()["kind"], c.fault["kind"]);
        // The rest of the document is the one playing (or the hand-held model under its seed).
        json rest = *built;
        rest["faults"].erase(rest["faults"].size() - 1);
        rest.erase("start_s");
        if (c.described["scenario"].is_object()) {
            json before = c.described["scenario"];
            // A scenario without a faults key gains an empty array in the built document, so the
            // expectation adds one before comparing.
            if (!before.contains("faults")) before["faults"] = json::array();
            EXPECT_EQ(rest, before);
        } else {
            // With no scenario (the handheld source), the document is a single handheld segment
            // under the described seed of 77.
            EXPECT_EQ(rest["seed"], 77);
            EXPECT_EQ(rest["timeline"], json::parse(R"([{"type": "handheld"}])"));
            ASSERT_EQ(s.timeline.size(), 1u);
            EXPECT_EQ(s.timeline[0].kind, scenario::SegmentKind::handheld);
        }
    }
}

// The token file is made new with mode 0600 whatever the umask, holds the token and a newline,
// and goes with the object.
TEST(TokenFileTest, IsCreatedWithMode0600AndRemovedAtTheEnd) {
    const TempDir dir("qelvo-token");
    const std::string path = dir.path() + "/token";
    // Each umask, including 0 and 077, must still give exactly mode 0600; the old mask is restored
    // right after create so it does not leak into later checks.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const mode_t before = ::umask(mask);
        std::string error;
        std::optional<TokenFile> file = TokenFile::create(path, "0123abcd", &error);
        ::umask(before);
        ASSERT_TRUE(file) << error;
        struct stat st = {};
        // lstat rather than stat, so a symlink at the path would show as a link and fail S_ISREG.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123abcd\n");
        // Destroying the TokenFile must remove the file; the next iteration reuses the same path,
        // which create refuses if anything is left there.
        file.reset();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// A path that exists (a file, a symlink, dangling or not) is refused and left as it was; the
// message names the path and never the token.
TEST(TokenFileTest, RefusesAPathThatExistsOrCannotBeMade) {
    const TempDir dir("qelvo-token");
    const std::string target = dir.path() + "/target";
    const std::string missing = dir.path() + "/missing";
    // target holds known text that is checked at the end, to show that no case wrote through a
    // link to it.
    std::ofstream(target) << "theirs\n";
    const struct {
        const char* name;
        std::string path;
        std::function<void(const std::string&)> make;
        std::string reason;
    } cases[] = {
        {"a regular file", dir.path() + "/file",
         [](const std::string& p) { std::ofstream(p) << "theirs\n"; }, "already exists"},
        {"a symlink to a file", dir.path() + "/link",
         [&](const std::string& p) { std::filesystem::create_symlink(target, p); },
         "already exists"},
        {"a dangling symlink", dir.path() + "/dangling",
         [&](const std::string& p) { std::filesystem::create_symlink(missing, p); },
         "already exists"},
        {"a missing folder", dir.path() + "/no/token", [](const std::string&) {},
         "cannot create"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // make sets up whatever already sits at the path; the missing-folder case makes nothing,
        // so create fails on the absent parent.
        c.make(c.path);
        std::string error;
        const std::optional<TokenFile> file = TokenFile::create(c.path, "secret77", &error);
        EXPECT_FALSE(file);
        // The message must start with the path, then ": " and the reason.
        EXPECT_EQ(error.rfind(c.path + ": " + c.reason, 0), 0u) << error;
        // The token must never appear in the error text.
        EXPECT_EQ(error.find("secret77"), std::string::npos) << error;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));  // the dangling link was not followed
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs\n");
    // The dangling link itself is also left in place.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/dangling"));
}

// A file that took our file's place is not ours to remove.
TEST(TokenFileTest, LeavesAFileThatReplacedItsOwn) {
    const TempDir dir("qelvo-token");
    const std::string path = dir.path() + "/token";
    std::string error;
    std::optional<TokenFile> file = TokenFile::create(path, "0123abcd", &error);
    ASSERT_TRUE(file) << error;
    std::ofstream(dir.path() + "/other") << "other\n";
    // rename puts a different file at the same path, so removal must depend on more than the path
    // matching.
    std::filesystem::rename(dir.path() + "/other", path);
    file.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
}

// The control routes on a real server, with no service registered: what the console refuses
// itself is a 400, an absent service a 409, and describe answers {"unavailable": reason}. An
// upload over the limit is refused by the server (413, a text reason) before it is read.
TEST(ControlRoutesTest, RefusalsAre400AndAnAbsentServiceIs409) {
    const TempDir binder_dir("qelvo-console-binder");
    ::setenv("QELVO_BINDER_DIR", binder_dir.path().c_str(), 1);  // empty: nothing registered
    const TempDir scenarios("qelvo-console-scenarios");
    std::ofstream(scenarios.path() + "/bad.json") << "{\"timeline\": [\n{\"type\": \"spin\"}]}";

    Recorder recorder;
    std::string error;
    // Port 0 lets the system choose a free port, read back with server->port().
    const std::unique_ptr<HttpServer> server = HttpServer::listen("127.0.0.1", 0, &error);
    ASSERT_TRUE(server) << error;
    ApiRoutes api(*server);
    add_control_routes(api, recorder, scenarios.path());
    const int port = server->port();
    // run() serves until stop() is called; the thread is joined at the end of the test.
    std::thread serving([&server] { server->run(); });

    // The message the routes give when the control service is not registered in the empty binder
    // directory.
    const std::string absent = "vendor.qelvo.sensors.IQelvoControl/default is not registered";
    const struct {
        const char* path;
        std::string body;
        int status;
        std::string error;  // the start of the "error" field
    } cases[] = {
        {"/api/pose", "[1]", 400, "expected a JSON object"},
        {"/api/scenario", R"({"name": "../etc/passwd"})", 400, "not a shipped scenario"},
        {"/api/scenario", R"({"name": "bad.json"})", 400, scenarios.path() + "/bad.json: line 2"},
        {"/api/scenario-upload", std::string((1 << 20) + 1, ' '), 413, "body over 1048576 bytes"},
        {"/api/scenario-upload", "{\"a\": \"\xc3\x28\"}", 400,
         "the scenario is not UTF-8 text (byte 7)"},
        {"/api/pose", R"({"azimuth": 0, "pitch": 0, "roll": 0})", 409, absent},
        {"/api/handheld", "", 409, absent},
        {"/api/scenario-upload", R"({"timeline": [{"type": "hold"}]})", 409, absent},
        {"/api/record/start", "", 409, absent},
        {"/api/fault", "[1]", 400, "expected a JSON object"},
        {"/api/fault", R"({"sensor": 1, "kind": "dropout"})", 409, absent},
        {"/api/dynamic", R"({"name": "dock"})", 400, "expected {\"name\": text"},
        {"/api/dynamic", R"({"name": 20, "connected": true})", 400, "expected {"},
        {"/api/dynamic", R"({"name": "dock", "connected": "yes"})", 400, "expected {"},
        {"/api/dynamic", R"({"name": "dock", "connected": true})", 409, absent},
    };
    // The same answers under the page's names and the versioned ones.
    for (const bool versioned : {false, true}) {
        for (const auto& c : cases) {
            // versioned_path gives each route's versioned name, and both names must answer the
            // same.
            const std::string path = versioned ? versioned_path(c.path) : c.path;
            // The body is cut to 60 characters so the oversized upload does not flood the trace.
            SCOPED_TRACE(path + " " + c.body.substr(0, 60));
            const HttpAnswer res = Request(port, "POST", path, c.body);
            EXPECT_EQ(res.status, c.status);
            if (c.status == 413) {  // the server's own refusal: a line of text
                EXPECT_EQ(res.body, c.error + "\n");
                continue;
            }
            // With exceptions off, a body that is not JSON parses to a discarded value instead of
            // throwing, and the object check fails.
            const auto answer = nlohmann::json::parse(res.body, nullptr, false);
            EXPECT_TRUE(answer.is_object()) << res.body;
            if (!answer.is_object()) continue;
            // ok defaults to true, so a reply missing the field fails the check.
            EXPECT_EQ(answer.value("ok", true), false) << res.body;
            EXPECT_EQ(answer.value("error", "").rfind(c.error, 0), 0u) << res.body;
        }
    }
    // With no service, describe still answers 200, and the reason sits in the unavailable field.
    for (const std::string path : {"/api/describe", "/api/v1/describe"}) {
        SCOPED_TRACE(path);
        const HttpAnswer described = Request(port, "GET", path, "");
        EXPECT_EQ(described.status, 200);
        const auto unavailable = nlohmann::json::parse(described.body, nullptr, false);
        EXPECT_TRUE(unavailable.is_object()) << described.body;
        EXPECT_EQ(unavailable.value("unavailable", "").rfind(absent, 0), 0u) << described.body;
    }

    // stop() makes run() return; without it the join would wait forever.
    server->stop();
    serving.join();
}

}  // namespace
}  // namespace qelvo::testing
