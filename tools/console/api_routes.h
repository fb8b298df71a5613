// The console's routes as a versioned API. Each route is served under two names by the same
// handler, behind the same gate: the page's (/api/NAME, and /events for the event stream) and
// the versioned one scripts use (/api/v1/NAME, /api/v1/events). GET /api/v1 lists the versioned
// routes: {"version": 1, "routes": [{"method": "GET", "path": "/api/v1/describe"}, ...]}.
// A route that changes its request or answer incompatibly goes under a new version; the
// page's names follow the page. Registration happens before HttpServer::run(), on one thread.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tools/console/http_server.h"

namespace qelvo::console {

inline constexpr int kApiVersion = 1;
inline constexpr const char* kApiRoot = "/api/v1";

// The versioned name of a page route: "/api/describe" -> "/api/v1/describe",
// "/events" -> "/api/v1/events".
std::string versioned_path(const std::string& path);

class ApiRoutes {
  public:
    // `server` must outlive this object.
    explicit ApiRoutes(HttpServer& server) : server_(server) {}

    HttpServer& server() { return server_; }

    // Registers `path` (the page's name) and its versioned name.
    void get(const std::string& path, const HttpServer::Handler& handler);
    void post(const std::string& path, const HttpServer::Handler& handler, size_t max_body = 0);
    void stream(const std::string& path, const HttpServer::StreamOpen& open);

    // Registers GET /api/v1 listing every route registered before it. Called once, last.
    void add_index();

  private:
    HttpServer& server_;
    std::vector<std::pair<std::string, std::string>> routes_;  // method, versioned path
};

}  // namespace qelvo::console
