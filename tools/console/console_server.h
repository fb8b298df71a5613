// The console's HTTP side: the page, its script and style, the event stream (server-sent
// events) and the control calls. Every request passes the RequestGuard's Host/Origin check;
// the event stream and every control also need the token: in the X-Qelvo-Token header, or, on
// the event stream's page name only (a page's EventSource cannot set headers), in the query.
// The stream and the calls are registered under their page and versioned names (api_routes.h).
#pragma once

#include <filesystem>
#include <string>

namespace qelvo::console {

class ApiRoutes;
class ConsoleState;
class EventHub;
class RequestGuard;

// Registers the gate and the page on `api.server()`, the stream and the calls on `api`. `web_dir` holds index.html, console.js and console.css.
void add_routes(ApiRoutes& api, const RequestGuard& guard, ConsoleState& state, EventHub& hub,
                const std::filesystem::path& web_dir);

}  // namespace qelvo::console
