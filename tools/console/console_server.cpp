#include "tools/console/console_server.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include "tools/console/api_routes.h"
#include "tools/console/console_state.h"
#include "tools/console/event_hub.h"
#include "tools/console/http_server.h"
#include "tools/console/request_guard.h"
#include "transport/monotonic_clock.h"

namespace qelvo::console {

namespace {

using namespace std::chrono_literals;

constexpr const char* kTokenHeader = "X-Qelvo-Token";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void refuse(HttpResponse& res, int status, const std::string& why) {
    res = http_refusal(status, why);
}

void reply(HttpResponse& res, const Status& status) {
    if (status) {
        res.set_content("{\"ok\":true}", "application/json");
    } else {
        res.status = 409;
        // Replacement characters, not an exception, for invalid UTF-8 in a message.
        res.set_content(nlohmann::json{{"ok", false}, {"error", status.error().message}}.dump(
                            -1, ' ', false, nlohmann::json::error_handler_t::replace),
                        "application/json");
    }
}

// Runs `op` on the request's JSON body; a body that is not what the control expects is a 400.
template <typename Op>
void with_body(const HttpRequest& req, HttpResponse& res, Op op) {
    const auto body = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object() || !body.contains("handle") || !body["handle"].is_number_integer()) {
        refuse(res, 400, "expected a JSON object with an integer \"handle\"");
        return;
    }
    const auto handle = body["handle"].get<int64_t>();
    if (handle < INT32_MIN || handle > INT32_MAX) {
        refuse(res, 400, "handle out of range");
        return;
    }
    op(static_cast<int32_t>(handle), body);
}

}  // namespace

void add_routes(ApiRoutes& api, const RequestGuard& guard, ConsoleState& state, EventHub& hub,
                const std::filesystem::path& web_dir) {
    HttpServer& server = api.server();
    server.set_gate([&guard](const HttpRequest& req) -> std::optional<HttpResponse> {
        const std::string* host = req.header("Host");
        if (!guard.allowed(host ? *host : std::string(), req.header("Origin"))) {
            return http_refusal(403, "refused: Host or Origin is not this console's address");
        }
        // Only the page and its two files are open; everything else needs the token, in the
        // header; the page's event stream (/events, not its versioned name, which scripts
        // open with a header) may carry it in the query, as a page's EventSource cannot set
        // headers (a query can end up in logs, so nothing else accepts it there).
        const bool open = req.path == "/" || req.path == "/console.js" ||
                          req.path == "/console.css" || req.path == "/favicon.ico";
        if (!open) {
            const std::string* header = req.header(kTokenHeader);
            const std::string token = header != nullptr    ? *header
                                      : req.path == "/events" ? req.query_param("token")
                                                              : std::string();
            if (!guard.token_ok(token)) return http_refusal(403, "refused: missing or wrong token");
        }
        return std::nullopt;
    });

    // The page is the one place the token is handed out; the Host check keeps other sites
    // from reading it through a rebound name, and the browser's same-origin rule from reading
    // it across sites.
    server.get("/", [&guard, web_dir](const HttpRequest&, HttpResponse& res) {
        std::string page = read_file(web_dir / "index.html");
        const std::string mark = "@TOKEN@";
        if (const auto at = page.find(mark); at != std::string::npos) {
            page.replace(at, mark.size(), guard.token());
        }
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                       "frame-ancestors 'none'");
        res.set_content(page, "text/html; charset=utf-8");
    });
    server.get("/console.js", [web_dir](const HttpRequest&, HttpResponse& res) {
        res.set_content(read_file(web_dir / "console.js"), "text/javascript");
    });
    server.get("/console.css", [web_dir](const HttpRequest&, HttpResponse& res) {
        res.set_content(read_file(web_dir / "console.css"), "text/css");
    });

    server.get("/favicon.ico", [](const HttpRequest&, HttpResponse& res) {
        res.status = 204;
    });
    api.get("/api/clock", [](const HttpRequest&, HttpResponse& res) {
        res.set_content("{\"mono_ns\":" + std::to_string(monotonic_now_ns()) + "}",
                        "application/json");
    });
    api.get("/api/status", [&state](const HttpRequest&, HttpResponse& res) {
        res.set_content(state.status_json(), "application/json");
    });

    // The stream starts with the state, then every batch the hub publishes; a page that falls
    // behind the hub's backlog is told it lagged and the stream ends (the page reconnects).
    api.stream("/events", [&hub, &state](const HttpRequest&,
                                            HttpResponse& res) -> HttpServer::Poll {
        uint64_t cursor = hub.head();
        res.set_content("event: status\ndata: " + state.status_json() + "\n\n",
                        "text/event-stream");
        return [&hub, cursor]() mutable -> StreamStep {
            if (hub.closed()) return {"", true};
            std::optional<std::string> batch = hub.take(&cursor, 0ms);
            if (!batch) return {"event: lagged\ndata: {}\n\n", true};
            return {std::move(*batch), false};
        };
    });

    api.post("/api/enable", [&state](const HttpRequest& req, HttpResponse& res) {
        with_body(req, res, [&](int32_t handle, const nlohmann::json& body) {
            if (!body.contains("enabled") || !body["enabled"].is_boolean()) {
                refuse(res, 400, "expected a boolean \"enabled\"");
                return;
            }
            reply(res, state.set_enabled(handle, body["enabled"].get<bool>()));
        });
    });
    api.post("/api/rate", [&state](const HttpRequest& req, HttpResponse& res) {
        with_body(req, res, [&](int32_t handle, const nlohmann::json& body) {
            if (!body.contains("hz") || !body["hz"].is_number()) {
                refuse(res, 400, "expected a number \"hz\"");
                return;
            }
            const double hz = body["hz"].get<double>();
            if (!rate_period_ns(hz)) {
                refuse(res, 400, "the rate must be in (0, 100000] Hz");
                return;
            }
            reply(res, state.set_rate(handle, hz));
        });
    });
    api.post("/api/flush", [&state](const HttpRequest& req, HttpResponse& res) {
        with_body(req, res,
                  [&](int32_t handle, const nlohmann::json&) { reply(res, state.flush(handle)); });
    });
}

}  // namespace qelvo::console
