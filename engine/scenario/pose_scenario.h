// A pose set from code (the control interface's setPose): held at `to` at once, or turned from
// `from` to `to` over `over_s` seconds and held there. Pure, any thread.
#pragma once

#include <cstdint>

#include "engine/scenario/orientation.h"
#include "engine/scenario/scenario.h"

namespace qelvo::scenario {

// over_s == 0: `to` held from t = 0 (`from` unused). Else `from` held for 1 ns, a rotation to
// `to` over `over_s`, then an open-ended hold. Seeded `seed`; no name, no document.
Scenario pose_scenario(const Quat& from, const Quat& to, double over_s, uint32_t seed);

}  // namespace qelvo::scenario
