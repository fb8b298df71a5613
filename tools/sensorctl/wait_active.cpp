/*
 * Turns describe's "active" list into a map from handle to period. Then checks each requested
 * handle against the minimum rate and adds a part for every handle that is off or too slow.
 */
#include "tools/sensorctl/wait_active.h"

#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

namespace qelvo::sensorctl {

Result<std::string> active_shortfall(const std::string& describe_json,
                                     std::span<const int32_t> handles, double min_rate_hz) {
    const auto doc = nlohmann::json::parse(describe_json, nullptr, /*allow_exceptions=*/false);
    const auto bad = [] {
        return Error{"describe: the service's answer has no valid \"active\" list"};
    };
    if (!doc.is_object()) return bad();
    const auto active = doc.find("active");
    if (active == doc.end() || !active->is_array()) return bad();
    std::map<int32_t, int64_t> periods;  // handle -> period_ns
    // Any malformed entry, including one with a negative period, turns down the whole answer
    // rather than being skipped.
    for (const nlohmann::json& e : *active) {
        if (!e.is_object()) return bad();
        const auto handle = e.find("handle");
        const auto period = e.find("period_ns");
        if (handle == e.end() || !handle->is_number_integer() || period == e.end() ||
            !period->is_number_integer() || period->get<int64_t>() < 0) {
            return bad();
        }
        // A handle listed twice keeps its last period.
        periods[handle->get<int32_t>()] = period->get<int64_t>();
    }
    std::string missing;
    // An empty handles list yields "". With min_rate_hz 0, every listed handle that is on passes.
    for (const int32_t h : handles) {
        const auto it = periods.find(h);
        char part[64];
        if (it == periods.end()) {
            std::snprintf(part, sizeof part, "%d off", h);
        } else {
            // A period of 0 (on-change, special): as fast as it comes.
            const double hz = it->second > 0 ? 1e9 / static_cast<double>(it->second) : 1e12;
            // A rate asked as min_rate_hz comes back through a period in whole nanoseconds.
            if (hz >= min_rate_hz * (1.0 - 1e-9)) continue;
            // %.4g keeps rates short: a 200000000 ns period prints as "4 at 5 Hz".
            std::snprintf(part, sizeof part, "%d at %.4g Hz", h, hz);
        }
        missing += (missing.empty() ? "" : ", ") + std::string(part);
    }
    return missing;
}

}  // namespace qelvo::sensorctl
