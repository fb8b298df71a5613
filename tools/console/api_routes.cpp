/*
 * Registers each console route twice on the HttpServer, under its page name and its versioned
 * name. It keeps the versioned names so that add_index can serve them as a JSON list.
 */
#include "tools/console/api_routes.h"

#include <nlohmann/json.hpp>

namespace qelvo::console {

std::string versioned_path(const std::string& path) {
    const std::string page_root = "/api/";
    if (path.compare(0, page_root.size(), page_root) == 0) {
        // Drops the "/api" prefix but keeps its slash: "/api/describe" becomes kApiRoot plus
        // "/describe". Any other path is appended whole.
        return std::string(kApiRoot) + path.substr(page_root.size() - 1);
    }
    return kApiRoot + path;
}

void ApiRoutes::get(const std::string& path, const HttpServer::Handler& handler) {
    server_.get(path, handler);
    server_.get(versioned_path(path), handler);
    routes_.emplace_back("GET", versioned_path(path));
}

void ApiRoutes::post(const std::string& path, const HttpServer::Handler& handler,
                     size_t max_body) {
    server_.post(path, handler, max_body);
    server_.post(versioned_path(path), handler, max_body);
    routes_.emplace_back("POST", versioned_path(path));
}

void ApiRoutes::stream(const std::string& path, const HttpServer::StreamOpen& open) {
    server_.stream(path, open);
    server_.stream(versioned_path(path), open);
    routes_.emplace_back("GET", versioned_path(path));
}

void ApiRoutes::add_index() {
    nlohmann::json routes = nlohmann::json::array();
    for (const auto& [method, path] : routes_) {
        routes.push_back({{"method", method}, {"path", path}});
    }
    // The list is built once and captured by value, so routes registered after add_index never
    // appear in it.
    const std::string index =
        nlohmann::json{{"version", kApiVersion}, {"routes", routes}}.dump();
    server_.get(kApiRoot, [index](const HttpRequest&, HttpResponse& res) {
        res.set_content(index, "application/json");
    });
}

}  // namespace qelvo::console
