// The console's routes onto the service's control interface: describe, pose, hand-held,
// scenarios (a shipped one by name, or the text the user uploaded: never a path from the
// browser) and recording. The RequestGuard installed by add_routes covers them.
#pragma once

#include <filesystem>

namespace httplib { class Server; }

namespace qelvo::console {

class Recorder;

// `scenario_dir`: the shipped scenarios the page may pick from by name.
void add_control_routes(httplib::Server& server, Recorder& recorder,
                        const std::filesystem::path& scenario_dir);

}  // namespace qelvo::console
