#include "tools/console/console_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "tools/console/console_state.h"
#include "tools/console/event_hub.h"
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

void refuse(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content(why + "\n", "text/plain");
}

void reply(httplib::Response& res, const Status& status) {
    if (status) {
        res.set_content("{\"ok\":true}", "application/json");
    } else {
        res.status = 409;
        res.set_content(nlohmann::json{{"ok", false}, {"error", status.error().message}}.dump(),
                        "application/json");
    }
}

// Runs `op` on the request's JSON body; a body that is not what the control expects is a 400.
template <typename Op>
void with_body(const httplib::Request& req, httplib::Response& res, Op op) {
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

void add_routes(httplib::Server& server, const RequestGuard& guard, ConsoleState& state,
                EventHub& hub, const std::filesystem::path& web_dir) {
    server.set_pre_routing_handler([&guard](const httplib::Request& req,
                                            httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        const bool has_origin = req.has_header("Origin");
        const std::string origin = req.get_header_value("Origin");
        if (!guard.allowed(host, has_origin ? &origin : nullptr)) {
            refuse(res, 403, "refused: Host or Origin is not this console's address");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Only the page and its two files are open; everything else needs the token.
        const bool open = req.path == "/" || req.path == "/console.js" ||
                          req.path == "/console.css" || req.path == "/favicon.ico";
        if (!open) {
            const std::string token = req.has_header(kTokenHeader)
                                          ? req.get_header_value(kTokenHeader)
                                          : req.get_param_value("token");
            if (!guard.token_ok(token)) {
                refuse(res, 403, "refused: missing or wrong token");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // The page is the one place the token is handed out; the Host check keeps other sites
    // from reading it through a rebound name, and the browser's same-origin rule from reading
    // it across sites.
    server.Get("/", [&guard, web_dir](const httplib::Request&, httplib::Response& res) {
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
    server.Get("/console.js", [web_dir](const httplib::Request&, httplib::Response& res) {
        res.set_content(read_file(web_dir / "console.js"), "text/javascript");
    });
    server.Get("/console.css", [web_dir](const httplib::Request&, httplib::Response& res) {
        res.set_content(read_file(web_dir / "console.css"), "text/css");
    });

    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) {
        res.status = 204;
    });
    server.Get("/api/clock", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"mono_ns\":" + std::to_string(monotonic_now_ns()) + "}",
                        "application/json");
    });
    server.Get("/api/status", [&state](const httplib::Request&, httplib::Response& res) {
        res.set_content(state.status_json(), "application/json");
    });

    server.Get("/events", [&hub, &state](const httplib::Request&, httplib::Response& res) {
        auto cursor = std::make_shared<uint64_t>(hub.head());
        auto hello = std::make_shared<std::string>("event: status\ndata: " +
                                                   state.status_json() + "\n\n");
        res.set_header("Content-Type", "text/event-stream");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&hub, cursor, hello](size_t, httplib::DataSink& sink) {
                if (!hello->empty()) {
                    const std::string first = std::move(*hello);
                    hello->clear();
                    return sink.write(first.data(), first.size());
                }
                if (hub.closed()) {
                    sink.done();
                    return true;
                }
                const auto batch = hub.take(cursor.get(), 1000ms);
                if (!batch) {
                    const std::string lag =
                        "event: lagged\ndata: {}\n\n";  // the page reconnects
                    sink.write(lag.data(), lag.size());
                    sink.done();
                    return true;
                }
                // An empty batch still writes a comment, so a closed page is noticed.
                const std::string out = batch->empty() ? std::string(":\n\n") : *batch;
                return sink.write(out.data(), out.size());
            });
    });

    server.Post("/api/enable", [&state](const httplib::Request& req, httplib::Response& res) {
        with_body(req, res, [&](int32_t handle, const nlohmann::json& body) {
            if (!body.contains("enabled") || !body["enabled"].is_boolean()) {
                refuse(res, 400, "expected a boolean \"enabled\"");
                return;
            }
            reply(res, state.set_enabled(handle, body["enabled"].get<bool>()));
        });
    });
    server.Post("/api/rate", [&state](const httplib::Request& req, httplib::Response& res) {
        with_body(req, res, [&](int32_t handle, const nlohmann::json& body) {
            if (!body.contains("hz") || !body["hz"].is_number()) {
                refuse(res, 400, "expected a number \"hz\"");
                return;
            }
            reply(res, state.set_rate(handle, body["hz"].get<double>()));
        });
    });
    server.Post("/api/flush", [&state](const httplib::Request& req, httplib::Response& res) {
        with_body(req, res,
                  [&](int32_t handle, const nlohmann::json&) { reply(res, state.flush(handle)); });
    });
}

}  // namespace qelvo::console
