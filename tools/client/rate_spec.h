// --rate: the sampling rate asked of the service through batch before activate. Either one rate
// for every sensor ("50") or one per handle ("1:100,2:50"; handles without one are not batched).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/result.h"
#include "tools/client/handle_values.h"

namespace qelvo::client {

class RateSpec {
  public:
    // Rates are positive and at most kMaxHz; an Error with a one-line reason for anything else.
    static constexpr double kMaxHz = 100000.0;
    static Result<RateSpec> parse(const std::string& text);

    // The sampling period for `handle` in nanoseconds, or nullopt when none was asked.
    std::optional<int64_t> period_ns(int32_t handle) const;

  private:
    HandleValues hz_;
};

}  // namespace qelvo::client
