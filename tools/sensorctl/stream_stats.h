// Per-sensor figures of a stream: event rate, sampling period and delivery latency.
//
// The period is the difference between consecutive timestamps of one sensor; its deviation is
// |period - median period|. The latency is the reader's clock at the read minus the event's
// timestamp (both monotonic nanoseconds). Percentiles are nearest-rank. Storage per sensor is
// bounded (kMaxSamples); later samples still count towards the event total and rate.
// One thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace qelvo::sensorctl {

struct SensorFigures {
    int32_t handle = 0;
    uint64_t events = 0;
    double rate_hz = 0.0;  // events over the span from first to last timestamp
    int64_t period_median_ns = 0;
    int64_t period_p99_deviation_ns = 0;
    int64_t latency_median_ns = 0;
    int64_t latency_p99_ns = 0;
};

class StreamStats {
  public:
    static constexpr size_t kMaxSamples = size_t{1} << 20;
    // Handles come from another process: events of handles beyond this many are ignored.
    static constexpr size_t kMaxSensors = 64;

    void add(int32_t handle, int64_t timestamp_ns, int64_t read_ns);
    // One entry per sensor seen, in handle order.
    std::vector<SensorFigures> figures() const;

  private:
    struct PerSensor {
        uint64_t events = 0;
        int64_t first_ns = 0;
        int64_t last_ns = 0;
        std::vector<int64_t> periods;
        std::vector<int64_t> latencies;
    };
    std::map<int32_t, PerSensor> sensors_;
};

// The nearest-rank percentile p (0 < p <= 100) of `values` (reordered); 0 when empty.
int64_t percentile(std::vector<int64_t>& values, double p);

}  // namespace qelvo::sensorctl
