// --latency: the maximum report latency asked of the service through batch before activate.
// Either one latency for every sensor ("1000") or one per handle ("1:1000,2:500"; handles
// without one keep latency 0), in milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/result.h"
#include "tools/client/handle_values.h"

namespace qelvo::client {

class LatencySpec {
  public:
    // Latencies are at least 0 and at most kMaxMs; an Error with a one-line reason otherwise.
    static constexpr double kMaxMs = 3'600'000.0;
    static Result<LatencySpec> parse(const std::string& text);

    // The latency for `handle` in nanoseconds, or nullopt when none was asked.
    std::optional<int64_t> latency_ns(int32_t handle) const;

  private:
    HandleValues ms_;
};

}  // namespace qelvo::client
