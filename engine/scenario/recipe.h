// A recipe: what rebuilds a source built in code (a pose, a gesture), which has no scenario
// document. One JSON object, compact, every double printed so that it reads back exactly:
//
//   {"pose": {"from": [x, y, z, w] or null, "to": [x, y, z, w], "over_s": S}}
//   {"gesture": {"kind": "...", "duration_s": S, "intensity": I, "from": [x, y, z, w]}}
//
// The quaternions are the builders' arguments as they were given (not normalised here). A pose's
// "from" is null when over_s is 0 (it is not used). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/result.h"
#include "engine/scenario/orientation.h"
#include "engine/scenario/scenario.h"

namespace qelvo::scenario {

// The recipe of pose_scenario(from, to, over_s, _); `from` is written only when over_s != 0.
std::string pose_recipe(const Quat& from, const Quat& to, double over_s);
// The recipe of gesture_scenario(kind, duration_s, intensity, from, _).
std::string gesture_recipe(std::string_view kind, double duration_s, double intensity,
                           const Quat& from);

// The scenario a recipe names, built by the same function with `seed`: bit for bit the source
// that was played. An Error naming the key for text that is not a recipe (not one object with
// one of the keys "pose" or "gesture", a key missing, unknown or of the wrong kind) or for
// values the builder refuses.
Result<Scenario> scenario_of_recipe(std::string_view text, uint32_t seed);

}  // namespace qelvo::scenario
