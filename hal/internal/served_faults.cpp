/*
 * Builds the describe answer's fault list. It uses no ServedFaults state: the active set comes
 * from scenario::active_faults for the given time.
 */
#include "hal/internal/served_faults.h"

#include <nlohmann/json.hpp>

#include "engine/scenario/fault_parse.h"
#include "engine/scenario/faults.h"

namespace qelvo {

void ServedFaults::describe(std::span<const scenario::Fault> faults, double t,
                            nlohmann::json& out) {
    const uint64_t active = scenario::active_faults(faults, t);
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < faults.size(); ++i) {
        // Bit i of the mask marks faults[i] active: a mask of 0b101 lists faults 0 and 2.
        if ((active >> i & 1u) == 0) continue;
        list.push_back({{"index", i},
                        {"sensor", faults[i].sensor},
                        {"kind", scenario::fault_kind_name(faults[i].kind)}});
    }
    out["faults"] = std::move(list);
}

}  // namespace qelvo
