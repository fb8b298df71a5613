// The scenario document that starts one fault now, built from what describe answers: the
// scenario playing with the fault appended, or, while the hand-held model plays, a scenario of
// one open `handheld` segment under the service's seed carrying the fault. Loaded while the pump
// runs, it plays from the pump's t, so the motion goes on and the fault starts at that t.
//
// Pure: no service, no I/O; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/result.h"

namespace qelvo::console {

// `described`: describe's object (its "t", "seed", "source", "scenario" and "profile").
// `fault`: the page's fault, a scenario fault entry without `from_s` (sensor, kind, optional
// duration_s, the kind's own keys). Its `from_s` becomes describe's t.
// Errors: a fault the scenario parser refuses, or one with `from_s`, EX_ILLEGAL_ARGUMENT (the
// message names the key); no profile served, or a source that is neither a scenario nor the
// hand-held model (a commanded pose), or a full fault list, EX_ILLEGAL_STATE.
Result<nlohmann::json> fault_document(const nlohmann::json& described,
                                      const nlohmann::json& fault);

}  // namespace qelvo::console
