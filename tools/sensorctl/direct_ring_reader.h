// The reading side of a direct report channel: polls a ring of DirectRecords in memory another
// process writes, and keeps per report token the figures `qelvo-sensorctl direct` prints.
//
// A record is complete when its counter (acquire load) equals the count the reader expects
// next; it is copied, and the counter read again: a changed counter means the writer lapped the
// reader during the copy (torn). A counter ahead of the expected count means the writer lapped
// the reader before it looked: the records in between are missed. Per sensor, a timestamp step
// of k periods (rounded) counts k - 1 missed records as well, so a sensor whose records were
// lost shows it (lapped records are counted so; those lost before a sensor's first record read
// are not). A torn record whose token was torn too counts on every sensor.
//
// One thread; the memory must outlive the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "transport/direct_record.h"

namespace qelvo::sensorctl {

struct DirectFigures {
    int32_t handle = 0;
    uint64_t records = 0;
    double rate_hz = 0.0;     // (records - 1) / (last arrival - first arrival), reader's clock
    double jitter_pct = 0.0;  // SD of timestamp deltas / nominal period, percent
    uint64_t torn = 0;
    uint64_t missed = 0;
};

class DirectRingReader {
  public:
    // `base`: the mapped ring of `bytes`; `period_ns`: the level's nominal period.
    DirectRingReader(const void* base, size_t bytes, int64_t period_ns);

    // Counts records of `token` for sensor `handle`.
    void follow(int32_t token, int32_t handle);
    // Reads every complete record now in the ring; `now_ns` is their arrival time.
    void poll(int64_t now_ns);

    // One entry per followed sensor, in the order followed.
    std::vector<DirectFigures> figures() const;

  private:
    struct PerSensor {
        int32_t handle = 0;
        uint64_t records = 0;
        int64_t first_arrival = 0, last_arrival = 0;
        int64_t last_stamp = 0;
        // Welford's running mean and sum of squares of the timestamp deltas.
        double mean = 0.0, m2 = 0.0;
        uint64_t deltas = 0;
        uint64_t torn = 0, missed = 0;
    };
    void take(const DirectRecord& r, int64_t now_ns);

    const char* base_;
    size_t capacity_;
    int64_t period_ns_;
    uint32_t expected_ = 1;
    // Torn records whose token was itself torn: counted on every sensor's line.
    uint64_t torn_unowned_ = 0;
    std::vector<int32_t> order_;
    std::map<int32_t, PerSensor> by_token_;
};

}  // namespace qelvo::sensorctl
