// Comparing a float with a decimal printed to a given number of digits.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace qelvo::testing {

// Passes when `actual` rounds to `printed` at the printed number of decimals, i.e. lies within
// half a unit of its last digit.
inline ::testing::AssertionResult RoundsTo(const char* actual_expr, const char*, float actual,
                                           const std::string& printed) {
    const size_t dot = printed.find('.');
    const int decimals = dot == std::string::npos ? 0 : static_cast<int>(printed.size() - dot - 1);
    const double half_unit = 0.5 * std::pow(10.0, -decimals);
    const double want = std::strtod(printed.c_str(), nullptr);
    if (std::fabs(static_cast<double>(actual) - want) <= half_unit * (1 + 1e-9)) {
        return ::testing::AssertionSuccess();
    }
    char got[64];
    std::snprintf(got, sizeof(got), "%.9g", static_cast<double>(actual));
    return ::testing::AssertionFailure()
           << actual_expr << " is " << got << ", which does not round to " << printed;
}

}  // namespace qelvo::testing

#define EXPECT_ROUNDS_TO(actual, printed) \
    EXPECT_PRED_FORMAT2(::qelvo::testing::RoundsTo, actual, printed)
