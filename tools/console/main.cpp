// qelvo-console: a local web page that shows the sensors live and steers them. A client of the
// service like qelvo-sensorctl, reading the event queue through the same session code.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "qelvo/cli.h"
#include "tools/client/rate_spec.h"
#include "tools/client/stream_session.h"
#include "tools/console/api_routes.h"
#include "tools/console/console_server.h"
#include "tools/console/console_state.h"
#include "tools/console/control_routes.h"
#include "tools/console/event_batch.h"
#include "tools/console/event_hub.h"
#include "tools/console/http_server.h"
#include "tools/console/recorder.h"
#include "tools/console/request_guard.h"
#include "tools/console/token_file.h"

namespace {

using namespace qelvo::console;
using namespace std::chrono_literals;
namespace client = qelvo::client;

constexpr const char* kProgram = "qelvo-console";

// Set by the signal handler and by main once run() returns; serve_events checks it between
// connection attempts and during each of its waits.
std::atomic<bool> g_quit{false};

// Installed for SIGINT and SIGTERM. Besides marking the quit, it makes the same
// client::request_stop() call that main makes after run() returns.
void on_quit(int) {
    g_quit.store(true);
    client::request_stop();
}

// Sends each batch read from the service to two places: the "events" topic as one JSON batch, and
// the recorder, which keeps events only while a recording is on.
class HubSink : public client::EventSink {
  public:
    HubSink(EventHub& hub, Recorder& recorder) : hub_(hub), recorder_(recorder) {}
    void on_events(std::span<const client::Event> events, int64_t read_ns) override {
        hub_.publish("events", event_batch_json(events, read_ns));
        recorder_.add(events, read_ns);
    }

  private:
    EventHub& hub_;
    Recorder& recorder_;
};

// Connects, streams until the service goes away, says so, and tries again until told to quit.
void serve_events(ConsoleState& state, EventHub& hub, Recorder& recorder) {
    // Message of the last failed find. A status is published only when the message changes, so a
    // service that stays absent does not republish the same status on every retry.
    std::string last_absent;
    while (!g_quit.load()) {
        qelvo::Result<client::SensorService> found = client::SensorService::find(0ms);
        if (!found) {
            if (found.error().message != last_absent) {
                last_absent = found.error().message;
                state.disconnected(last_absent);
                hub.publish("status", state.status_json());
            }
            // Waits about 500 ms in 100 ms slices, so a quit is noticed within one slice rather
            // than after the whole wait.
            for (int i = 0; i < 5 && !g_quit.load(); ++i) std::this_thread::sleep_for(100ms);
            continue;
        }
        last_absent.clear();
        // Shared because the same service is handed to state.connected() and also streamed from
        // below.
        auto service = std::make_shared<const client::SensorService>(std::move(found).value());
        std::vector<client::SensorInfo> sensors;
        qelvo::Status error =
            client::call_status(service->hal().getSensorsList(&sensors), "getSensorsList");
        // A Status that tests true is success here. Only then is the state marked connected and
        // the stream run. The rate text is parsed anew on each connection, and a text that fails
        // to parse streams with no rate spec (nullptr).
        if (error) {
            state.connected(service, std::move(sensors));
            hub.publish("status", state.status_json());
            const qelvo::Result<client::RateSpec> rates =
                client::RateSpec::parse(state.rate_text());
            HubSink sink(hub, recorder);
            error = client::run_stream(*service, state.enabled_handles(), std::nullopt, sink,
                                   rates ? &*rates : nullptr);
        }
        // On quit, no "reconnecting" status is published.
        if (g_quit.load()) break;
        // Reached when the list call fails or the stream returns. A Status that tests true means
        // the stream ended without error, so only a false one has an error() message to show. The
        // status goes to the page and to stderr, then the loop reconnects after 200 ms.
        state.disconnected("lost the service (" +
                           (error ? std::string("stream ended") : error.error().message) +
                           "); reconnecting");
        hub.publish("status", state.status_json());
        std::fprintf(stderr, "%s: %s\n", kProgram, state.status_json().c_str());
        std::this_thread::sleep_for(200ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"A live console in the browser for the sensors service"};
    qelvo::cli::add_version(app, kProgram);
    int port = 8470;
    std::string bind = "127.0.0.1";
    // Build-time folders by default; each is replaced below when it is not a directory.
    std::string web_dir = QELVO_CONSOLE_WEB_DIR;
    std::string scenario_dir = QELVO_SCENARIO_DIR;
    std::string token_path;
    app.add_option("--port", port, "TCP port to listen on (0: any free port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", bind,
                   "address to listen on; anything but 127.0.0.1 exposes the controls to the "
                   "network")
        ->capture_default_str();
    app.add_option("--web-dir", web_dir, "folder holding the page's files")
        ->check(CLI::ExistingDirectory);
    app.add_option("--scenario-dir", scenario_dir, "folder of the scenarios the page offers")
        ->check(CLI::ExistingDirectory);
    app.add_option("--token-file", token_path,
                   "write this run's token into PATH for scripts (docs/api.md): a new file, "
                   "mode 0600; an existing PATH or a symlink is refused; removed on exit")
        ->option_text("PATH");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return qelvo::cli::finish(app, kProgram, e);
    }

    // Installed: the build tree's folders are gone; the page sits in ../share beside us.
    std::error_code ec;
    // Path of the running binary: for bin/qelvo-console the page is looked for in
    // bin/../share/qelvo-console. When the link cannot be read, ec is set and both folders stay as
    // given.
    const auto installed = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() /
                           ".." / "share" / "qelvo-console";
    if (!std::filesystem::is_directory(web_dir) && !ec) web_dir = installed.string();
    if (!std::filesystem::is_directory(scenario_dir) && !ec) {
        scenario_dir = (installed / "scenarios").string();
    }

    // The token goes nowhere else: not on standard output, not in a log.
    const std::string token = make_token();
    // Created only with --token-file. A failure to create it ends the program before anything
    // listens, and its destructor at the end of main removes the file.
    std::optional<TokenFile> token_file;
    if (!token_path.empty()) {
        std::string error;
        token_file = TokenFile::create(token_path, token, &error);
        if (!token_file) {
            qelvo::cli::print_error(kProgram, "--token-file " + error);
            return 1;
        }
    }

    std::string listen_error;
    const std::unique_ptr<HttpServer> server = HttpServer::listen(bind, port, &listen_error);
    if (!server) {
        qelvo::cli::print_error(kProgram, "cannot listen on " + bind + ": " + listen_error);
        return 1;
    }
    // With --port 0 the listener picked a free port; the actual one is read back so the Host list
    // and the printed address name it.
    port = server->port();
    if (bind != "127.0.0.1") {
        std::fprintf(stderr,
                     "%s: warning: listening on %s: anyone who can reach this address and "
                     "obtain the page can steer the sensors\n",
                     kProgram, bind.c_str());
    }
    const std::string port_text = std::to_string(port);
    std::vector<std::string> hosts = {bind + ":" + port_text};
    if (bind == "127.0.0.1") hosts.push_back("localhost:" + port_text);
    RequestGuard guard(hosts, token);
    ConsoleState state;
    EventHub hub;
    Recorder recorder;
    // Every route is registered here, before run() starts serving.
    ApiRoutes api(*server);
    add_routes(api, guard, state, hub, web_dir);
    add_control_routes(api, recorder, scenario_dir);
    api.add_index();

    // The handlers only set flags; the quit reaches the server through the reader thread, which
    // stops it once serve_events returns.
    struct sigaction sa = {};
    sa.sa_handler = on_quit;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Ignored, so a write to a peer that has closed its socket fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    // Flushed at once, so a script reading a piped standard output sees the address right away;
    // the token is not part of it.
    std::printf("qelvo-console: open http://%s:%d/\n", bind.c_str(), port);
    std::fflush(stdout);
    // When serve_events returns on quit, the reader closes the hub and stops the server, which
    // makes run() below return.
    std::thread reader([&] {
        serve_events(state, hub, recorder);
        hub.close();
        server->stop();
    });
    server->run();
    // If run() returns first, setting the flag and requesting a stop make the reader leave its
    // loop. The join keeps server, state, hub and recorder alive until it has.
    g_quit.store(true);
    client::request_stop();
    reader.join();
    return 0;
}
