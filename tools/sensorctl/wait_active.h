// wait-active: whether the framework has the sensors a test names on, read from the service's
// describe answer ("active": [{"handle", "period_ns", "latency_ns"}], every mode). Pure; any
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/result.h"

namespace qelvo::sensorctl {

// What keeps `handles` from counting as on at `min_rate_hz` or faster (1e9 / period_ns; 0: any
// rate), from a describe answer: "" when nothing does, else one part per sensor short of it in
// the order given, like "1 off, 4 at 5 Hz". An Error when the answer is not an object with an
// "active" list of such entries (an answer from another process: checked, never trusted).
Result<std::string> active_shortfall(const std::string& describe_json,
                                     std::span<const int32_t> handles, double min_rate_hz);

}  // namespace qelvo::sensorctl
