// The scenario document that starts one fault now, built from what describe answers: the
// scenario playing with the fault appended, or, while the hand-held model plays, a scenario of
// one open `handheld` segment under the service's seed carrying the fault. It starts at the
// playing source's own t (describe's "source_t", its `start_s` and the fault's `from_s`), so the
// motion goes on where it is and the fault starts at once.
//
// Pure: no service, no I/O; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/result.h"

namespace qelvo::console {

// `described`: describe's object (its "source_t", "seed", "source", "scenario" and "profile").
// `fault`: the page's fault, a scenario fault entry without `from_s` (sensor, kind, optional
// duration_s, the kind's own keys). Its `from_s` becomes describe's source_t.
// Errors: a fault the scenario parser refuses, or one with `from_s`, EX_ILLEGAL_ARGUMENT (the
// message names the key); no profile served, or a source that is neither a scenario nor the
// hand-held model (a commanded pose), or a full fault list, EX_ILLEGAL_STATE.
Result<nlohmann::json> fault_document(const nlohmann::json& described,
                                      const nlohmann::json& fault);

}  // namespace qelvo::console
