// --latency: one latency for all, or one per handle, in ms; everything else refused.
#include <gtest/gtest.h>

#include "tools/client/latency_spec.h"

namespace qelvo::testing {

using namespace ::qelvo::client;

namespace {

// A bare number applies to every handle (1 and 17 alike) and is converted from ms to ns: 1000
// becomes 1'000'000'000 and 2.5 becomes 2'500'000. In the per-handle form, unlisted handles get
// nullopt.
TEST(LatencySpec, ParsesOneLatencyOrOnePerHandle) {
    const struct {
        const char* text;
        std::map<int32_t, std::optional<int64_t>> latencies;  // handle -> latency asked
    } cases[] = {
        {"1000", {{1, 1'000'000'000}, {17, 1'000'000'000}}},
        {"0", {{1, 0}}},
        {"2.5", {{3, 2'500'000}}},
        {"1:1000,2:500", {{1, 1'000'000'000}, {2, 500'000'000}, {3, std::nullopt}}},
        {"12:0", {{12, 0}, {1, std::nullopt}}},
    };
    for (const auto& c : cases) {
        const auto spec = LatencySpec::parse(c.text);
        ASSERT_TRUE(spec) << c.text << ": " << spec.error().message;
        for (const auto& [handle, latency] : c.latencies) {
            EXPECT_EQ(spec->latency_ns(handle), latency) << c.text << " handle " << handle;
        }
    }
}

TEST(LatencySpec, RefusesWhatIsNotALatency) {
    // Refused: empty, negative, nan, inf, above 3'600'000 ms, unit suffixes, missing handle or
    // value, a trailing comma, a repeated handle, a wrong separator and a handle beyond int32.
    for (const char* text : {"", "-1", "nan", "inf", "3600001", "100ms", "1:", ":50", "1:50,",
                             "1:50,1:20", "x:5", "1:-2", "1:50;2:20", "99999999999:5"}) {
        const auto spec = LatencySpec::parse(text);
        ASSERT_FALSE(spec) << text;
        // Every refusal must carry a message.
        EXPECT_FALSE(spec.error().message.empty()) << text;
    }
}

}  // namespace
}  // namespace qelvo::testing
