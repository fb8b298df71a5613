// How long one play of a scenario lasts, and whether it has finished at a given t: what
// describe's "timeline" reports. Pure functions over the segments, any thread, no allocation.
#pragma once

#include <optional>

#include "engine/scenario/scenario.h"

namespace qelvo::scenario {

// One play's length in seconds of the scenario's own time: the sum of its segments' durations.
// A final open-ended hold is the motion at rest, so the play ends where it begins (a pose ends
// when its turn does); any other open-ended last segment (walk, shake, handheld) never ends:
// nullopt. A looping scenario: the length of one pass.
std::optional<double> play_length_s(const Scenario& scenario);

// Whether one play has finished at the scenario's own `t`: t at or past play_length_s. A looping
// scenario never finishes, nor one without a length.
bool play_done(const Scenario& scenario, double t);

}  // namespace qelvo::scenario
