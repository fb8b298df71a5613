// The direct channel reader of qelvo-sensorctl on rings written by the test: records counted per
// token from counter 1, a counter ahead by whole laps skipped to (the lost records counted as
// missed from each sensor's timestamps), a slot not yet written waited for, and the figures:
// rate on the arrival clock, jitter of the timestamp deltas against the nominal period.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "tools/sensorctl/direct_ring_reader.h"

namespace qelvo::sensorctl {
namespace {

constexpr int64_t kPeriod = 5'000'000;

class Ring {
  public:
    explicit Ring(size_t slots) : bytes_(slots * kDirectRecordSize, 0), slots_(slots) {}
    // Writes record number `count` (from 1) of `token`, stamped `stamp`, as the service does.
    void write(uint32_t count, int32_t token, int64_t stamp) {
        DirectRecord r{};
        r.size = 104;
        r.report_token = token;
        r.timestamp = stamp;
        r.atomic_counter = count;
        std::memcpy(bytes_.data() + ((count - 1) % slots_) * kDirectRecordSize, &r, sizeof r);
    }
    const void* base() const { return bytes_.data(); }
    size_t bytes() const { return bytes_.size(); }

  private:
    std::vector<char> bytes_;
    size_t slots_;
};

TEST(DirectRingReader, CountsEachTokensRecordsAndTheirFigures) {
    Ring ring(16);
    DirectRingReader reader(ring.base(), ring.bytes(), kPeriod);
    reader.follow(7, 1);
    reader.follow(8, 2);
    // Five deadlines of two sensors; the second sensor's third deadline is lost (a gap of two
    // periods in its stamps).
    uint32_t count = 0;
    for (int64_t k = 0; k < 5; ++k) {
        ring.write(++count, 7, k * kPeriod);
        if (k != 2) ring.write(++count, 8, k * kPeriod);
    }
    reader.poll(1'000'000'000);
    ring.write(++count, 7, 5 * kPeriod);
    reader.poll(1'010'000'000);  // 10 ms after the first read: 5 more periods' worth of records
    const auto figures = reader.figures();
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].handle, 1);
    EXPECT_EQ(figures[0].records, 6u);
    EXPECT_DOUBLE_EQ(figures[0].rate_hz, 5 / 0.010);
    EXPECT_DOUBLE_EQ(figures[0].jitter_pct, 0.0);
    EXPECT_EQ(figures[0].missed, 0u);
    EXPECT_EQ(figures[1].handle, 2);
    EXPECT_EQ(figures[1].records, 4u);
    EXPECT_EQ(figures[1].missed, 1u);
    // Deltas 5, 10, 5 ms: SD 2.357 ms against 5 ms.
    EXPECT_NEAR(figures[1].jitter_pct, 47.14, 0.01);
    EXPECT_EQ(figures[0].torn + figures[1].torn, 0u);
}

TEST(DirectRingReader, SkipsWholeLapsAndWaitsForUnwrittenSlots) {
    Ring ring(4);
    DirectRingReader reader(ring.base(), ring.bytes(), kPeriod);
    reader.follow(3, 9);
    reader.poll(0);  // nothing written: nothing read
    EXPECT_EQ(reader.figures()[0].records, 0u);
    ring.write(1, 3, 1 * kPeriod);
    reader.poll(1'000'000);
    // Nine more written before the reader looks again: the ring holds 7 to 10, and slot 1
    // (expected count 2) holds 10, two laps ahead.
    for (uint32_t c = 2; c <= 10; ++c) ring.write(c, 3, int64_t{c} * kPeriod);
    reader.poll(2'000'000);
    // 10 is read from slot 1, then slot 2 holds 7 (behind 11): it waits.
    EXPECT_EQ(reader.figures()[0].records, 2u);
    ring.write(11, 3, 11 * kPeriod);
    reader.poll(3'000'000);
    const auto f = reader.figures()[0];
    EXPECT_EQ(f.records, 3u);
    EXPECT_EQ(f.missed, 8u);  // 2 to 9, seen as a gap of nine periods between 1 and 10
}

}  // namespace
}  // namespace qelvo::sensorctl
