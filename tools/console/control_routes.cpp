#include "tools/console/control_routes.h"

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
using client::ControlError;
using nlohmann::json;

void answer(httplib::Response& res, const ControlError& error) {
    if (!error) {
        res.set_content("{\"ok\":true}", "application/json");
        return;
    }
    res.status = error.status == client::kArgumentStatus ? 400 : 409;
    res.set_content(json{{"ok", false}, {"error", error.message}}.dump(), "application/json");
}

// Runs `op` on a freshly found client; "no control interface" when the service has none.
template <typename Op>
void with_client(httplib::Response& res, Op op) {
    std::string error;
    const auto client = ControlClient::find(0ms, &error);
    if (!client) {
        answer(res, ControlError{error, client::kServiceStatus});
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
        std::string error;
        const auto client = ControlClient::find(0ms, &error);
        std::string text;
        if (client) {
            if (const ControlError e = client->describe(&text); e) error = e.message;
        }
        if (!error.empty()) text = json{{"unavailable", error}}.dump();
        res.set_content(text, "application/json");
    });
    server.Post("/api/pose", [](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) return answer(res, {"expected a JSON object", 2});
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
            return answer(res, {"not a shipped scenario", 2});
        }
        std::string error;
        const auto upload =
            client::prepare_scenario((scenario_dir / body["name"].get<std::string>()).string(),
                                      &error);
        if (!upload) return answer(res, {error, 2});
        with_client(res, [&](const ControlClient& c) { answer(res, c.load_scenario(*upload)); });
    });
    // An uploaded scenario: its text only (a replay of a trace file needs the shipped route or
    // qelvo-sensorctl, which can pass the trace's descriptor).
    server.Post("/api/scenario-upload", [](const httplib::Request& req, httplib::Response& res) {
        if (req.body.size() > (size_t{1} << 20)) return answer(res, {"scenario too large", 2});
        client::ScenarioUpload upload;
        upload.text = req.body;
        with_client(res, [&](const ControlClient& c) { answer(res, c.load_scenario(upload)); });
    });

    server.Post("/api/record/start", [&recorder](const httplib::Request&,
                                                 httplib::Response& res) {
        with_client(res, [&](const ControlClient& c) {
            std::string text;
            ControlError error = c.describe(&text);
            if (error) return answer(res, error);
            std::string why;
            const auto header = client::record_header(text, &why);
            if (!header) return answer(res, {why, client::kServiceStatus});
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
