// The console's versioned API through the real program: the index at /api/v1 lists every
// route, each answers under its versioned name behind the same token check as the page's
// names, and --token-file hands a script the page's token in a 0600 file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "tests/console/console_client.h"
#include "tests/support/manager_environment.h"
#include "tests/support/temp_dir.h"

namespace qelvo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Route = std::pair<std::string, std::string>;  // method, path

ManagerEnvironment* const g_environment = [] {
    auto* env = ManagerEnvironment::with_vintf(QELVO_SERVICEMANAGER_BIN, QELVO_VINTF_DIR);
    ::testing::AddGlobalTestEnvironment(env);
    return env;
}();

// Version 1 as docs/api.md lists it: a route dropped or renamed breaks scripts.
const std::set<Route> kVersion1 = {
    {"GET", "/api/v1/clock"},           {"GET", "/api/v1/status"},
    {"GET", "/api/v1/events"},          {"POST", "/api/v1/enable"},
    {"POST", "/api/v1/rate"},           {"POST", "/api/v1/flush"},
    {"GET", "/api/v1/describe"},        {"POST", "/api/v1/pose"},
    {"POST", "/api/v1/handheld"},       {"GET", "/api/v1/scenarios"},
    {"POST", "/api/v1/scenario"},       {"POST", "/api/v1/scenario-upload"},
    {"POST", "/api/v1/fault"},          {"POST", "/api/v1/gesture"},
    {"POST", "/api/v1/dynamic"},
    {"POST", "/api/v1/record/start"},   {"POST", "/api/v1/record/stop"},
    {"GET", "/api/v1/record"},
};

std::string token_header(const std::string& token) { return "X-Qelvo-Token: " + token + "\r\n"; }

std::set<Route> listed_routes(ConsoleProcess& console) {
    const HttpReply index = console.request("GET", "/api/v1", token_header(console.token()));
    EXPECT_EQ(index.status, 200) << index.body;
    const json answer = json::parse(index.body, nullptr, false);
    EXPECT_TRUE(answer.is_object()) << index.body;
    std::set<Route> routes;
    if (!answer.is_object()) return routes;
    EXPECT_EQ(answer.value("version", 0), 1);
    for (const json& r : answer.value("routes", json::array())) {
        routes.emplace(r.value("method", ""), r.value("path", ""));
    }
    return routes;
}

TEST(ConsoleApiTest, IndexListsVersionOneAndEveryListedRouteAnswers) {
    ConsoleProcess console(QELVO_CONSOLE_BIN);
    ASSERT_TRUE(console.started()) << console.process().err();
    const std::set<Route> routes = listed_routes(console);
    EXPECT_EQ(routes, kVersion1);
    const std::string token = token_header(console.token());
    for (const auto& [method, path] : routes) {
        SCOPED_TRACE(method + " " + path);
        if (path == "/api/v1/events") {  // a stream: its first event is the state
            const HttpReply reply =
                console.request("GET", path, token, "", 30s, "event: status\n");
            EXPECT_EQ(reply.status, 200);
            EXPECT_NE(reply.body.find("event: status\n"), std::string::npos) << reply.body;
        } else if (method == "GET") {  // the same answer as the page's name
            const HttpReply versioned = console.request("GET", path, token);
            const std::string page_path = "/api" + path.substr(std::string("/api/v1").size());
            const HttpReply page = console.request("GET", page_path, token);
            EXPECT_EQ(versioned.status, 200) << versioned.body;
            if (path != "/api/v1/clock") {  // the clock moves between the two
                EXPECT_EQ(versioned.body, page.body);
            }
        } else {  // served: a body that is not JSON gets the route's refusal, not 404 or 405
            const HttpReply reply = console.request("POST", path, token, "[");
            EXPECT_NE(reply.status, 404) << reply.body;
            EXPECT_NE(reply.status, 405) << reply.body;
        }
    }
    EXPECT_EQ(console.process().terminate(60s), std::optional<int>(0)) << console.process().err();
}

// Every versioned route (and the index) needs the token in the header, as the page's names do;
// the query carries it to the page's event stream only.
TEST(ConsoleApiTest, VersionedRoutesRefuseAMissingOrWrongToken) {
    ConsoleProcess console(QELVO_CONSOLE_BIN);
    ASSERT_TRUE(console.started()) << console.process().err();
    std::set<Route> routes = listed_routes(console);
    ASSERT_FALSE(routes.empty());
    routes.emplace("GET", "/api/v1");
    std::string wrong = console.token();
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    const std::string refused = "refused: missing or wrong token\n";
    for (const auto& [method, path] : routes) {
        for (const std::string& headers : {std::string(), token_header(wrong)}) {
            SCOPED_TRACE(method + " " + path + (headers.empty() ? " without a token" : " wrong"));
            const HttpReply reply = console.request(method, path, headers, "{}");
            EXPECT_EQ(reply.status, 403);
            EXPECT_EQ(reply.body, refused);
        }
    }
    const HttpReply query =
        console.request("GET", "/api/v1/events?token=" + console.token(), "", "", 30s);
    EXPECT_EQ(query.status, 403);
    EXPECT_EQ(query.body, refused);
    EXPECT_EQ(console.process().terminate(60s), std::optional<int>(0)) << console.process().err();
}

// --token-file: the page's token in a new file of mode 0600 (whatever the umask), printed
// nowhere, removed when the console ends; an existing path or a symlink is refused.
TEST(ConsoleApiTest, TokenFileHoldsThePagesTokenWithMode0600) {
    const TempDir dir("qelvo-console-token");
    const std::string path = dir.path() + "/token";
    const mode_t before = ::umask(0);  // the console inherits it
    ConsoleProcess console(QELVO_CONSOLE_BIN, {"--token-file", path});
    ::umask(before);
    ASSERT_TRUE(console.started()) << console.process().err();
    struct stat st = {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), console.token() + "\n");
    EXPECT_EQ(console.process().terminate(60s), std::optional<int>(0)) << console.process().err();
    EXPECT_EQ(console.process().out().find(console.token()), std::string::npos);
    EXPECT_EQ(console.process().err().find(console.token()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ConsoleApiTest, TokenFileRefusesAnExistingPathOrSymlink) {
    const TempDir dir("qelvo-console-token");
    const std::string target = dir.path() + "/target";
    std::filesystem::create_symlink(target, dir.path() + "/dangling");
    std::ofstream(dir.path() + "/file") << "theirs\n";
    for (const char* name : {"dangling", "file"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path() + "/" + name;
        ChildProcess console({QELVO_CONSOLE_BIN, "--port", "0", "--token-file", path});
        EXPECT_EQ(console.wait_exit(30s), std::optional<int>(1)) << console.ending();
        EXPECT_EQ(console.err(), "qelvo-console: --token-file " + path +
                                     ": already exists (refused: the token goes into a new "
                                     "file)\n");
        EXPECT_EQ(console.out(), "");  // it never listened
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    std::ifstream in(dir.path() + "/file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs\n");
}

}  // namespace
}  // namespace qelvo::testing
