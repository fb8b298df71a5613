// The console's routes onto the service's control interface: describe, pose, hand-held,
// scenarios (a shipped one by name, or the text the user uploaded: never a path from the
// browser), a fault starting now, connecting a dynamic sensor, and recording. Each under its
// page name and its versioned name (api_routes.h); the RequestGuard installed by add_routes
// covers both.
#pragma once

#include <cstddef>
#include <filesystem>

namespace qelvo::console {

class ApiRoutes;
class Recorder;

// `scenario_dir`: the shipped scenarios the page may pick from by name. An uploaded scenario
// may be up to kMaxUpload bytes of UTF-8 text.
inline constexpr size_t kMaxUpload = size_t{1} << 20;
void add_control_routes(ApiRoutes& api, Recorder& recorder,
                        const std::filesystem::path& scenario_dir);

}  // namespace qelvo::console
