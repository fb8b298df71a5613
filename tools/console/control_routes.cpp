#include "tools/console/control_routes.h"

#include <android/binder_status.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tools/client/control_client.h"
#include "tools/client/record_file.h"
#include "tools/console/recorder.h"

namespace qelvo::console {

namespace {

using namespace std::chrono_literals;
using client::ControlClient;
using nlohmann::json;

// A request the console refuses itself, answered as the service answers a bad argument.
Error refused(std::string message) { return Error{std::move(message), EX_ILLEGAL_ARGUMENT}; }

void answer(httplib::Response& res, const Status& status) {
    if (status) {
        res.set_content("{\"ok\":true}", "application/json");
        return;
    }
    res.status = client::exit_status(status.error()) == client::kArgumentStatus ? 400 : 409;
    res.set_content(json{{"ok", false}, {"error", status.error().message}}.dump(),
                    "application/json");
}

// Runs `op` on a freshly found client; "no control interface" when the service has none.
template <typename Op>
void with_client(httplib::Response& res, Op op) {
    const Result<ControlClient> client = ControlClient::find(0ms);
    if (!client) {
        answer(res, client.error());
        return;
    }
    op(*client);
}

// The shipped scenario files, by file name.
std::vector<std::string> shipped(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

double number_or(const json& body, const char* key, double fallback) {
    return body.contains(key) && body[key].is_number() ? body[key].get<double>() : fallback;
}

}  // namespace

void add_control_routes(httplib::Server& server, Recorder& recorder,
                        const std::filesystem::path& scenario_dir) {
    // The page polls this: a service without the control interface is an answer, not a
    // failure ({"unavailable": reason}).
    server.Get("/api/describe", [](const httplib::Request&, httplib::Response& res) {
        Result<std::string> text = Error{};
        if (const Result<ControlClient> client = ControlClient::find(0ms)) {
            text = client->describe();
        } else {
            text = client.error();
        }
        res.set_content(text ? *text : json{{"unavailable", text.error().message}}.dump(),
                        "application/json");
    });
    server.Post("/api/pose", [](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) return answer(res, refused("expected a JSON object"));
        const double nan = std::nan("");
        // Missing numbers go through as NaN, which the service refuses with its own message.
        with_client(res, [&](const ControlClient& c) {
            answer(res, c.set_pose(number_or(body, "azimuth", nan), number_or(body, "pitch", nan),
                                   number_or(body, "roll", nan), number_or(body, "over", 0)));
        });
    });
    server.Post("/api/handheld", [](const httplib::Request&, httplib::Response& res) {
        with_client(res, [&](const ControlClient& c) { answer(res, c.use_handheld()); });
    });
    server.Get("/api/scenarios", [scenario_dir](const httplib::Request&, httplib::Response& res) {
        res.set_content(json(shipped(scenario_dir)).dump(), "application/json");
    });
    // A shipped scenario: the name must be one of the listing, so the browser never names a path.
    server.Post("/api/scenario", [scenario_dir](const httplib::Request& req,
                                                httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        const std::vector<std::string> names = shipped(scenario_dir);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
            std::find(names.begin(), names.end(), body["name"].get<std::string>()) ==
                names.end()) {
            return answer(res, refused("not a shipped scenario"));
        }
        const Result<client::ScenarioUpload> upload =
            client::prepare_scenario((scenario_dir / body["name"].get<std::string>()).string());
        if (!upload) return answer(res, refused(upload.error().message));
        with_client(res, [&](const ControlClient& c) { answer(res, c.load_scenario(*upload)); });
    });
    // An uploaded scenario: its text only (a replay of a trace file needs the shipped route or
    // qelvo-sensorctl, which can pass the trace's descriptor).
    server.Post("/api/scenario-upload", [](const httplib::Request& req, httplib::Response& res) {
        if (req.body.size() > (size_t{1} << 20)) return answer(res, refused("scenario too large"));
        client::ScenarioUpload upload;
        upload.text = req.body;
        with_client(res, [&](const ControlClient& c) { answer(res, c.load_scenario(upload)); });
    });

    server.Post("/api/record/start", [&recorder](const httplib::Request&,
                                                 httplib::Response& res) {
        with_client(res, [&](const ControlClient& c) {
            const Result<std::string> text = c.describe();
            if (!text) return answer(res, text.error());
            const Result<std::string> header = client::record_header(*text);
            if (!header) return answer(res, header.error());
            recorder.start(*header);
            answer(res, {});
        });
    });
    server.Post("/api/record/stop", [&recorder](const httplib::Request&, httplib::Response& res) {
        recorder.stop();
        answer(res, {});
    });
    server.Get("/api/record", [&recorder](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"qelvo-recording.jsonl\"");
        res.set_content(recorder.contents(), "application/x-ndjson");
    });
}

}  // namespace qelvo::console
