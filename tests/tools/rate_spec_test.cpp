// --rate: one rate for all, or one per handle; everything else refused with a reason.
#include <gtest/gtest.h>

#include "tools/client/rate_spec.h"

namespace qelvo::testing {

using namespace ::qelvo::client;

namespace {

// For a bare rate every handle gets 1e9 / rate ns, truncated, so "3" gives 333,333,333; nullopt
// marks a handle a per-handle list leaves out.
TEST(RateSpec, ParsesOneRateOrOnePerHandle) {
    const struct {
        const char* text;
        std::map<int32_t, std::optional<int64_t>> periods;  // handle -> period asked
    } cases[] = {
        {"50", {{1, 20'000'000}, {8, 20'000'000}, {99, 20'000'000}}},
        {"0.5", {{1, 2'000'000'000}}},
        {"3", {{1, 333'333'333}}},
        {"1:100,2:50", {{1, 10'000'000}, {2, 20'000'000}, {3, std::nullopt}}},
        {"7:12.5", {{7, 80'000'000}, {1, std::nullopt}}},
    };
    for (const auto& c : cases) {
        const auto spec = RateSpec::parse(c.text);
        // The streamed message is built only when the assertion fails, so error() is read only for
        // a refused spec, and the ASSERT ends the case before spec is dereferenced.
        ASSERT_TRUE(spec) << c.text << ": " << spec.error().message;
        for (const auto& [handle, period] : c.periods) {
            EXPECT_EQ(spec->period_ns(handle), period) << c.text << " handle " << handle;
        }
    }
}

TEST(RateSpec, RefusesWhatIsNotARate) {
    // Among the refusals are exponent notation, a trailing comma, a handle named twice, a zero
    // rate, ';' as separator and a handle past the int32 range.
    for (const char* text : {"", "0", "-5", "nan", "inf", "1e9", "50hz", "1:", ":50", "1:50,",
                             "1:50,1:20", "x:5", "1:0", "1:50;2:20", "99999999999:5"}) {
        const auto spec = RateSpec::parse(text);
        ASSERT_FALSE(spec) << text;
        EXPECT_FALSE(spec.error().message.empty()) << text;
    }
}

}  // namespace
}  // namespace qelvo::testing
