// --until-done: waiting, by polling describe, for the motion the service plays to finish one
// play (its "timeline": docs/scenarios.md). One thread; blocks the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/result.h"
#include "tools/client/control_client.h"

namespace qelvo::sensorctl {

// What describe's object says of the timeline; nullopt when it has no "timeline" object.
struct TimelineState {
    std::optional<double> t;           // the playing source's t; null until the pump takes it
    std::optional<double> duration_s;  // one play; null when it never ends
    bool done = false;
    int64_t pump_start_ns = 0;
};
std::optional<TimelineState> timeline_state(const std::string& describe_json);

// Asks describe every 50 ms until its timeline says done, for at most `timeout_s`. An Error
// (exception code 0) saying how far the play got when it times out, or describe's own error.
Status wait_until_done(const client::ControlClient& control, double timeout_s);

}  // namespace qelvo::sensorctl
