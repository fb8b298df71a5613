// The wake lock's state under the platform's protocol: written wake-up events hold it, the
// framework's counts release it once all are acknowledged, the oldest unacknowledged write
// times out after 1 s, and whatever the peer sends is clamped.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hal/internal/wake_lock_ledger.h"

namespace qelvo::testing {
namespace {

// Steps are given in milliseconds and scaled by this to the ledger's nanoseconds.
constexpr int64_t kMs = 1'000'000;

enum class Op { kWrite, kAck, kExpire, kReset };
struct Step {
    Op op;
    // For kAck this is passed unchanged as int64, so zero, negative and INT32_MAX values reach the
    // ledger's clamping.
    int64_t value;  // events written or acknowledged
    int64_t at_ms;
};
struct Case {
    const char* name;
    std::vector<Step> steps;
    bool held;
    // Expected ledger counts after all steps of the case have run.
    uint64_t outstanding;
    uint64_t by_ack, by_timeout, by_reset;
    uint64_t acknowledged;
    // Unset when nothing is held; otherwise one second after the oldest write that is still
    // unacknowledged.
    std::optional<int64_t> deadline_ms;
    int64_t longest_hold_ms;
    // Defaults to 0 so a case whose lock was never released can leave it out.
    int64_t last_hold_ms = 0;
};

// In the partial-count case, writes at 0 ms (2 events) and 400 ms (1 event) followed by an
// acknowledgement of 2 clear the first write. Its deadline becomes 400 + 1000 = 1400 ms, so the
// expiry at 1200 ms releases nothing. In the timeout case, the expiry at 999 ms is before the 1000
// ms deadline and changes nothing; the one at 1000 ms releases after a 1000 ms hold.
const Case kCases[] = {
    {"every event acknowledged releases",
     {{Op::kWrite, 2, 0}, {Op::kWrite, 1, 10}, {Op::kAck, 3, 20}},
     false, 0, 1, 0, 0, 3, std::nullopt, 20, 20},
    {"a partial count keeps it held; the next write's second is the deadline",
     {{Op::kWrite, 2, 0}, {Op::kWrite, 1, 400}, {Op::kAck, 2, 500}, {Op::kExpire, 0, 1200}},
     true, 1, 0, 0, 0, 2, 1400, 0},
    {"counts split across writes",
     {{Op::kWrite, 2, 0}, {Op::kWrite, 2, 100}, {Op::kAck, 3, 200}},
     true, 1, 0, 0, 0, 3, 1100, 0},
    {"the oldest write times out at 1 s and takes every outstanding event with it",
     {{Op::kWrite, 2, 0}, {Op::kWrite, 1, 900}, {Op::kExpire, 0, 999}, {Op::kExpire, 0, 1000}},
     false, 0, 0, 1, 0, 0, std::nullopt, 1000, 1000},
    {"a late count after the timeout subtracts nothing",
     {{Op::kWrite, 1, 0}, {Op::kExpire, 0, 1000}, {Op::kAck, 1, 1100}, {Op::kWrite, 1, 1200}},
     true, 1, 0, 1, 0, 0, 2200, 1000, 1000},
    {"a huge count is clamped to what is outstanding",
     {{Op::kWrite, 3, 0}, {Op::kAck, INT32_MAX, 5}, {Op::kWrite, 1, 10}},
     true, 1, 1, 0, 0, 3, 1010, 5, 5},
    {"zero and negative counts count nothing",
     {{Op::kWrite, 1, 0}, {Op::kAck, 0, 5}, {Op::kAck, -7, 6}, {Op::kAck, INT32_MIN, 7}},
     true, 1, 0, 0, 0, 0, 1000, 0},
    {"a count with nothing written is ignored",
     {{Op::kAck, 5, 0}, {Op::kWrite, 1, 10}},
     true, 1, 0, 0, 0, 0, 1010, 0},
    {"a new framework releases and forgets",
     {{Op::kWrite, 4, 0}, {Op::kReset, 0, 300}, {Op::kAck, 4, 400}},
     false, 0, 0, 0, 1, 0, std::nullopt, 300, 300},
};

TEST(WakeLockLedger, FollowsThePlatformProtocol) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WakeLockLedger ledger;
        for (const Step& s : c.steps) {
            const int64_t at = s.at_ms * kMs;
            switch (s.op) {
                // Written counts are unsigned in the ledger's interface, so the table's value is
                // narrowed here; only acknowledgements take signed input.
                case Op::kWrite: ledger.written(static_cast<uint32_t>(s.value), at); break;
                case Op::kAck: ledger.acknowledged(s.value, at); break;
                case Op::kExpire: ledger.expire(at); break;
                case Op::kReset: ledger.reset(at); break;
            }
        }
        // The ledger's own held() and the counts' held flag are both checked, so the two must
        // agree.
        const auto& n = ledger.counts();
        EXPECT_EQ(ledger.held(), c.held);
        EXPECT_EQ(n.held, c.held);
        EXPECT_EQ(n.outstanding, c.outstanding);
        EXPECT_EQ(n.released_by_ack, c.by_ack);
        EXPECT_EQ(n.released_by_timeout, c.by_timeout);
        EXPECT_EQ(n.released_by_reset, c.by_reset);
        EXPECT_EQ(n.events_acknowledged, c.acknowledged);
        EXPECT_EQ(ledger.deadline(), c.deadline_ms ? std::optional(*c.deadline_ms * kMs)
                                                   : std::nullopt);
        EXPECT_EQ(n.longest_hold_ns, c.longest_hold_ms * kMs);
        EXPECT_EQ(n.last_hold_ns, c.last_hold_ms * kMs);
    }
}

// More writes than it remembers apart: the extra ones merge into the newest, so none is lost
// and none is held past its own second.
TEST(WakeLockLedger, WritesBeyondItsRingMergeIntoTheNewest) {
    WakeLockLedger ledger;
    // Eight more writes than the ledger tracks separately. Each is 1 event at i ms, so the lock is
    // acquired once and stays held throughout.
    const size_t writes = WakeLockLedger::kWrites + 8;
    for (size_t i = 0; i < writes; ++i) ledger.written(1, static_cast<int64_t>(i) * kMs);
    EXPECT_EQ(ledger.counts().outstanding, writes);
    EXPECT_EQ(ledger.counts().acquired, 1u);
    // Acknowledged up to the last write remembered apart: its instant is the deadline.
    ledger.acknowledged(static_cast<int64_t>(WakeLockLedger::kWrites) - 1, 50 * kMs);
    EXPECT_EQ(ledger.deadline(),
              static_cast<int64_t>(WakeLockLedger::kWrites - 1) * kMs + WakeLockLedger::kTimeoutNs);
    // The 9 events left (1 + 8 merged) are acknowledged in one count. That empties the ledger, and
    // this call returns true.
    EXPECT_TRUE(ledger.acknowledged(9, 60 * kMs));
    EXPECT_EQ(ledger.counts().events_acknowledged, writes);
    EXPECT_FALSE(ledger.held());
}

}  // namespace
}  // namespace qelvo::testing
