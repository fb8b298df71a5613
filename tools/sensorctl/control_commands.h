// The subcommands that drive the service's control interface: describe, scenario, pose,
// handheld, dynamic, gesture, wait-active. Each returns the exit status and prints at most one
// line on failure. scenario, pose and gesture with --until-done return once describe reports the
// play done (1 when it is not within --timeout; 2, before anything is sent, for a scenario whose
// play never finishes).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "tools/sensorctl/sensorctl_options.h"

namespace qelvo::sensorctl {

// Runs `o.command` (one of the six) against the control interface; output to `out`.
int run_control_command(const Options& o, std::FILE* out);

// describe's text form: one "name: value" line per field of the service's object, in its order
// (objects and arrays compact JSON). nullopt when `json` is not an object.
std::optional<std::string> describe_text(const std::string& json);

}  // namespace qelvo::sensorctl
