// Start-up and leftovers through the real programs: start-up files that cannot be used (a fifo,
// a folder, a device, one too large) named by QELVO_PROPERTIES, by the scenario property or by
// the manager's --vintf; the sockets of clients ended by a signal; the service started before
// its manager.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "e2e_support.h"

namespace qelvo::testing {
namespace {

namespace fs = std::filesystem;

bool is_joining(const std::string& line) {
    return line == "qelvo-sensors: joining binder thread pool";
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Lines of `err` that are not the service's own log lines ("qelvo-sensors: ...").
std::vector<std::string> other_lines(const std::string& err) {
    std::vector<std::string> out;
    for (const std::string& l : ChildProcess::lines(err)) {
        if (l.rfind("qelvo-sensors: ", 0) != 0) out.push_back(l);
    }
    return out;
}

// A start-up file that cannot be used; `make` creates it in `dir` and returns its path (empty:
// not possible here).
struct BadFile {
    const char* name;
    std::function<std::string(const TempDir&)> make;
    bool manager_refuses;  // --vintf takes a folder as a folder of fragments
};

const std::vector<BadFile>& bad_files() {
    static const std::vector<BadFile> files = {
        {"fifo",
         [](const TempDir& d) {
             const std::string p = d.file("fifo.prop");
             return ::mkfifo(p.c_str(), 0600) == 0 ? p : std::string();
         },
         true},
        {"folder",
         [](const TempDir& d) {
             const std::string p = d.file("folder.prop");
             return ::mkdir(p.c_str(), 0700) == 0 ? p : std::string();
         },
         false},
        {"character device",
         [](const TempDir&) { return ::access("/dev/zero", R_OK) == 0 ? "/dev/zero" : ""; },
         true},
        {"larger than every bound (17 MiB)",
         [](const TempDir& d) {
             const std::string p = d.file("large.prop");
             std::ofstream(p) << "# big\n";
             return ::truncate(p.c_str(), 17 << 20) == 0 ? p : std::string();
         },
         true},
    };
    return files;
}

// The service starts with defaults when its property file or its start-up scenario cannot be
// used: it registers with the usual log, and says why in exactly one line naming the path once.
TEST(StartUpFiles, UnusableFilesLeaveDefaultsAndOneLine) {
    TempDir binder_dir;
    ASSERT_FALSE(binder_dir.path().empty());
    const auto manager = start_service_manager(binder_dir.path(), true);
    const std::vector<std::string> usual = {
        "qelvo-sensors: starting qelvo sensors hal",
        "qelvo-sensors: binder created",
        "qelvo-sensors: isDeclared=true",
        "qelvo-sensors: declared power=false",
        "qelvo-sensors: declared health=false",
        "qelvo-sensors: declared cas=false",
        "qelvo-sensors: marked vintf stability",
        "qelvo-sensors: addService android.hardware.sensors.ISensors/default status=0",
        "qelvo-sensors: joining binder thread pool"};
    // Where the file is named: QELVO_PROPERTIES, the scenario property, or a replay segment of
    // the start-up scenario (by its absolute path).
    enum class Via { kProperties, kScenario, kTrace };
    for (const Via via : {Via::kProperties, Via::kScenario, Via::kTrace}) {
        for (const BadFile& bad : bad_files()) {
            SCOPED_TRACE(std::string(via == Via::kProperties ? "properties: "
                                     : via == Via::kScenario ? "scenario property: "
                                                             : "replay trace: ") +
                         bad.name);
            TempDir files;
            const std::string path = bad.make(files);
            if (path.empty()) {
                ADD_FAILURE() << "cannot make the file here";
                continue;
            }
            std::string properties = path;
            if (via != Via::kProperties) {
                std::string scenario = path;
                if (via == Via::kTrace) {
                    scenario = files.file("replay.json");
                    std::ofstream(scenario)
                        << R"({"timeline": [{"type": "replay", "file": ")" << path << "\"}]}\n";
                }
                properties = files.file("scenario.prop");
                std::ofstream(properties) << "persist.qelvo.sensor.scenario=" << scenario << "\n";
            }
            bool registered = false;
            auto service = start_sensors_service(binder_dir.path(), &registered, properties);
            ASSERT_TRUE(registered) << "standard error so far:\n" << service->err();
            const std::vector<std::string> said = other_lines(service->err());
            ASSERT_EQ(said.size(), 1u) << service->err();
            EXPECT_EQ(count_of(said[0], path), 1u) << said[0];
            std::vector<std::string> log;
            for (const std::string& l : ChildProcess::lines(service->err())) {
                if (l != said[0]) log.push_back(l);
            }
            EXPECT_EQ(log, usual);
            expect_clean_exit(*service);
        }
    }
}

// The manager refuses a --vintf file it cannot use (exit 2), at once and in one line that names
// the path once, instead of waiting on it.
TEST(StartUpFiles, ManagerRefusesUnusableManifests) {
    for (const BadFile& bad : bad_files()) {
        if (!bad.manager_refuses) continue;
        SCOPED_TRACE(bad.name);
        TempDir files, binder_dir;
        const std::string path = bad.make(files);
        ASSERT_FALSE(path.empty());
        ChildProcess manager({kServiceManagerBin, "--vintf", path},
                             {{"QELVO_BINDER_DIR", binder_dir.path()}});
        ASSERT_EQ(manager.wait_exit(60s), std::optional<int>(2)) << manager.ending();
        const auto lines = ChildProcess::lines(manager.err());
        ASSERT_EQ(lines.size(), 1u) << manager.err();
        EXPECT_EQ(lines[0].rfind("qelvo-servicemanager: --vintf: ", 0), 0u) << lines[0];
        EXPECT_EQ(count_of(lines[0], path), 1u) << lines[0];
    }
}

// The endpoint sockets in `dir` of the process `pid` ("p<pid>-...").
std::vector<std::string> sockets_of(const std::string& dir, pid_t pid) {
    const std::string prefix = "p" + std::to_string(pid) + "-";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// A client streaming in `dir`, its endpoint made (its first event printed).
std::unique_ptr<ChildProcess> streaming_client(const std::string& dir) {
    auto client = std::make_unique<ChildProcess>(
        std::vector<std::string>{kSensorctlBin, "stream"},
        std::map<std::string, std::string>{{"QELVO_BINDER_DIR", dir}});
    if (client->read_line().empty()) ADD_FAILURE() << "no event: " << client->err();
    return client;
}

// A client ended by a closed terminal or a closed output removes its own socket on the way out;
// one killed outright leaves it, and the next process to serve in the folder removes it. Live
// endpoints (a client, the service, the manager) are kept. The service, which leaves SIGHUP to
// the runtime, ends by it without leaving its socket.
TEST(LeftoverSockets, EndedClientsLeaveNoSocket) {
    TempDir binder_dir;
    const std::string dir = binder_dir.path();
    ASSERT_FALSE(dir.empty());
    const auto manager = start_service_manager(dir, true);
    bool registered = false;
    auto service = start_sensors_service(dir, &registered);
    ASSERT_TRUE(registered) << service->err();
    const auto live = streaming_client(dir);
    const std::vector<std::string> live_sockets = sockets_of(dir, live->pid());
    const pid_t service_pid = service->pid();
    const std::vector<std::string> service_sockets = sockets_of(dir, service_pid);
    ASSERT_EQ(live_sockets.size(), 1u);
    ASSERT_EQ(service_sockets.size(), 1u);
    // Made to look an hour old, so only their listening keeps them, not their age.
    for (const std::string& name : {live_sockets[0], service_sockets[0]}) {
        const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), hour_ago, AT_SYMLINK_NOFOLLOW),
                  0);
    }

    const struct {
        const char* name;
        std::function<void(ChildProcess&)> end;
        std::optional<int> status;  // nullopt: ended by the signal
    } cases[] = {
        {"SIGHUP (its terminal closed)", [](ChildProcess& c) { c.signal(SIGHUP); }, 0},
        {"output closed (| head)", [](ChildProcess& c) { c.close_out(); }, 0},
        {"SIGKILL", [](ChildProcess& c) { c.signal(SIGKILL); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto victim = streaming_client(dir);
        const pid_t pid = victim->pid();
        ASSERT_EQ(sockets_of(dir, pid).size(), 1u);
        c.end(*victim);
        EXPECT_EQ(victim->wait_exit(60s), c.status) << victim->ending() << "\n" << victim->err();
        ASSERT_TRUE(victim->exited()) << victim->ending();
        if (c.status) {
            EXPECT_EQ(victim->err(), "");
            EXPECT_EQ(sockets_of(dir, pid), std::vector<std::string>{}) << "left at its end";
        }

        // The next process to serve here.
        ChildProcess next({kSensorctlBin, "stream", "--duration", "0.2"},
                          {{"QELVO_BINDER_DIR", dir}});
        EXPECT_EQ(next.wait_exit(60s), std::optional<int>(0)) << next.ending() << next.err();
        EXPECT_EQ(sockets_of(dir, pid), std::vector<std::string>{});
        EXPECT_EQ(sockets_of(dir, live->pid()), live_sockets);
        EXPECT_EQ(sockets_of(dir, service_pid), service_sockets);
        EXPECT_TRUE(fs::exists(dir + "/servicemanager"));
    }
    EXPECT_EQ(live->terminate(60s), std::optional<int>(0)) << live->err();

    // A program that does not handle SIGHUP (the service) still removes its socket.
    service->signal(SIGHUP);
    EXPECT_EQ(service->wait_exit(60s), std::nullopt);
    ASSERT_TRUE(service->exited());
    EXPECT_EQ(service->ending(), "signal " + std::to_string(SIGHUP));
    EXPECT_EQ(sockets_of(dir, service_pid), std::vector<std::string>{});
}

// Started before its manager, the service waits for it (one line) and registers once it comes.
// (Without a manager within the bound it ends with status 1: programs_test.)
TEST(StartOrder, ServiceWaitsForALateManager) {
    TempDir binder_dir;
    const std::string dir = binder_dir.path();
    ASSERT_FALSE(dir.empty());
    const std::string waiting =
        "qelvo-sensors-service: waiting up to 10 s for a service manager at " + dir +
        "/servicemanager";
    ChildProcess service({kSensorsServiceBin}, {{"QELVO_BINDER_DIR", dir}});
    ASSERT_TRUE(service.wait_for_err_line([&](const std::string& l) { return l == waiting; }, 60s))
        << service.err();
    const auto manager = start_service_manager(dir, true);
    ASSERT_TRUE(service.wait_for_err_line(is_joining, 60s)) << service.err();
    EXPECT_EQ(count_of(service.err(), waiting), 1u) << service.err();
    EXPECT_EQ(count_of(service.err(), "status=0"), 1u) << service.err();
    expect_clean_exit(service);
}

}  // namespace
}  // namespace qelvo::testing
