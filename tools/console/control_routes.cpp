#include "tools/console/control_routes.h"

#include <android/binder_status.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "tools/client/control_client.h"
#include "tools/client/record_file.h"
#include "tools/console/api_routes.h"
#include "tools/console/fault_document.h"
#include "tools/console/http_server.h"
#include "tools/console/recorder.h"

namespace qelvo::console {

namespace {

using namespace std::chrono_literals;
using client::ControlClient;
using nlohmann::json;

// Replacement characters, not an exception, for invalid UTF-8 in a message or a file name.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The offset of the first byte that is not part of well-formed UTF-8, or nullopt.
std::optional<size_t> invalid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t more = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            code = c & 0x07;
        } else {
            return i;
        }
        if (text.size() - i <= more) return i;  // cut short
        for (size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return i;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10ffff)) ||
            (code >= 0xd800 && code <= 0xdfff)) {
            return i;
        }
        i += more + 1;
    }
    return std::nullopt;
}

// A request the console refuses itself, answered as the service answers a bad argument.
Error refused(std::string message) { return Error{std::move(message), EX_ILLEGAL_ARGUMENT}; }

void answer(HttpResponse& res, const Status& status) {
    if (status) {
        res.set_content("{\"ok\":true}", "application/json");
        return;
    }
    res.status = client::exit_status(status.error()) == client::kArgumentStatus ? 400 : 409;
    res.set_content(dump(json{{"ok", false}, {"error", status.error().message}}),
                    "application/json");
}

// Runs `op` on a freshly found client; "no control interface" when the service has none.
template <typename Op>
void with_client(HttpResponse& res, Op op) {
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

void add_control_routes(ApiRoutes& api, Recorder& recorder,
                        const std::filesystem::path& scenario_dir) {
    // The page polls this: a service without the control interface is an answer, not a
    // failure ({"unavailable": reason}).
    api.get("/api/describe", [](const HttpRequest&, HttpResponse& res) {
        Result<std::string> text = Error{};
        if (const Result<ControlClient> client = ControlClient::find(0ms)) {
            text = client->describe();
        } else {
            text = client.error();
        }
        res.set_content(text ? *text : dump(json{{"unavailable", text.error().message}}),
                        "application/json");
    });
    api.post("/api/pose", [](const HttpRequest& req, HttpResponse& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) return answer(res, refused("expected a JSON object"));
        const double nan = std::nan("");
        // Missing numbers go through as NaN, which the service refuses with its own message.
        with_client(res, [&](const ControlClient& c) {
            answer(res, c.set_pose(number_or(body, "azimuth", nan), number_or(body, "pitch", nan),
                                   number_or(body, "roll", nan), number_or(body, "over", 0)));
        });
    });
    api.post("/api/handheld", [](const HttpRequest&, HttpResponse& res) {
        with_client(res, [&](const ControlClient& c) { answer(res, c.use_handheld()); });
    });
    api.get("/api/scenarios", [scenario_dir](const HttpRequest&, HttpResponse& res) {
        res.set_content(dump(json(shipped(scenario_dir))), "application/json");
    });
    // A shipped scenario: the name must be one of the listing, so the browser never names a path.
    api.post("/api/scenario", [scenario_dir](const HttpRequest& req,
                                                HttpResponse& res) {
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
    api.post("/api/scenario-upload", [](const HttpRequest& req, HttpResponse& res) {
        if (req.body.size() > kMaxUpload) return answer(res, refused("scenario too large"));
        if (const auto at = invalid_utf8(req.body)) {
            return answer(res, refused("the scenario is not UTF-8 text (byte " +
                                       std::to_string(*at) + ")"));
        }
        client::ScenarioUpload upload;
        upload.text = req.body;
        with_client(res, [&](const ControlClient& c) { answer(res, c.load_scenario(upload)); });
    }, kMaxUpload);
    // One fault starting now (fault_document.h): describe, append, load; the browser sends the
    // fault's keys only, the document is built here.
    api.post("/api/fault", [](const HttpRequest& req, HttpResponse& res) {
        const json fault = json::parse(req.body, nullptr, false);
        if (!fault.is_object()) return answer(res, refused("expected a JSON object"));
        with_client(res, [&](const ControlClient& c) {
            const Result<std::string> text = c.describe();
            if (!text) return answer(res, text.error());
            const json described = json::parse(*text, nullptr, false);
            const Result<json> document = fault_document(described, fault);
            if (!document) return answer(res, document.error());
            client::ScenarioUpload upload;
            upload.text = dump(*document);
            answer(res, c.load_scenario(upload));
        });
    });

    // A built-in gesture from where the device is: {"kind", "duration_s" (0 or absent: its own),
    // "intensity" (absent: 1)}; the service checks the values and names what it refuses.
    api.post("/api/gesture", [](const HttpRequest& req, HttpResponse& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("kind") || !body["kind"].is_string()) {
            return answer(res, refused("expected {\"kind\": text, \"duration_s\", \"intensity\"}"));
        }
        with_client(res, [&](const ControlClient& c) {
            answer(res, c.play_gesture(body["kind"].get<std::string>(),
                                       number_or(body, "duration_s", 0),
                                       number_or(body, "intensity", 1)));
        });
    });

    // A dynamic sensor plugged or unplugged: {"name": its profile name or handle, "connected"}.
    api.post("/api/dynamic", [](const HttpRequest& req, HttpResponse& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
            !body.contains("connected") || !body["connected"].is_boolean()) {
            return answer(res, refused("expected {\"name\": text, \"connected\": true or false}"));
        }
        with_client(res, [&](const ControlClient& c) {
            answer(res, c.set_dynamic_connected(body["name"].get<std::string>(),
                                                body["connected"].get<bool>()));
        });
    });

    api.post("/api/record/start", [&recorder](const HttpRequest&,
                                                 HttpResponse& res) {
        with_client(res, [&](const ControlClient& c) {
            const Result<std::string> text = c.describe();
            if (!text) return answer(res, text.error());
            const Result<std::string> header = client::record_header(*text);
            if (!header) return answer(res, header.error());
            recorder.start(*header);
            answer(res, {});
        });
    });
    api.post("/api/record/stop", [&recorder](const HttpRequest&, HttpResponse& res) {
        recorder.stop();
        answer(res, {});
    });
    api.get("/api/record", [&recorder](const HttpRequest&, HttpResponse& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"qelvo-recording.jsonl\"");
        res.set_content(recorder.contents(), "application/x-ndjson");
    });
}

}  // namespace qelvo::console
