/*
 * Collects each sensor's timestamps and read times into bounded sample lists, then turns them into
 * rate, period and latency figures. add is called once per event. figures works on copies of the
 * samples, so it can be called again and again without changing what add has stored.
 */
#include "tools/sensorctl/stream_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qelvo::sensorctl {

namespace {

// a - b without overflow: timestamps come from another process and may be anything.
int64_t wrapping_diff(int64_t a, int64_t b) {
    // Subtracting as unsigned values wraps instead of overflowing; for ordinary values this is
    // plain a - b, so 5 - 10 gives -5.
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// The absolute difference, capped at INT64_MAX: a = INT64_MAX and b = -1 differ by 2^63, which is
// capped.
int64_t distance(int64_t a, int64_t b) {
    const uint64_t d = a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                              : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
    return d > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(d);
}

}  // namespace

int64_t percentile(std::vector<int64_t>& values, double p) {
    if (values.empty()) return 0;
    // Nearest rank: 10 values at p = 99 give rank ceil(9.9) = 10, which is index 9. 4 values at p
    // = 50 give rank 2, which is index 1.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const size_t index =
        rank < 1.0 ? 0 : std::min(values.size() - 1, static_cast<size_t>(rank) - 1);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                     values.end());
    return values[index];
}

void StreamStats::add(int32_t handle, int64_t timestamp_ns, int64_t read_ns) {
    // Once 64 handles are tracked, events for any new handle are dropped, while the known handles
    // keep counting.
    if (sensors_.size() >= kMaxSensors && !sensors_.contains(handle)) return;
    PerSensor& s = sensors_[handle];
    // A sensor's first event starts the span and has no period yet.
    if (s.events == 0) {
        s.first_ns = timestamp_ns;
    } else if (s.periods.size() < kMaxSamples) {
        s.periods.push_back(wrapping_diff(timestamp_ns, s.last_ns));
    }
    if (s.latencies.size() < kMaxSamples)
        s.latencies.push_back(wrapping_diff(read_ns, timestamp_ns));
    s.last_ns = timestamp_ns;
    ++s.events;
}

std::vector<SensorFigures> StreamStats::figures() const {
    std::vector<SensorFigures> out;
    for (const auto& [handle, s] : sensors_) {
        SensorFigures f;
        f.handle = handle;
        f.events = s.events;
        // The rate is taken over the span. For example, 101 events from 0 to 1e9 ns give 100 * 1e9
        // / 1e9 = 100 Hz.
        if (s.events > 1 && s.last_ns > s.first_ns) {
            f.rate_hz = static_cast<double>(s.events - 1) * 1e9 /
                        static_cast<double>(wrapping_diff(s.last_ns, s.first_ns));
        }
        std::vector<int64_t> periods = s.periods;
        f.period_median_ns = percentile(periods, 50);
        std::vector<int64_t> deviations;
        deviations.reserve(periods.size());
        for (const int64_t p : periods) {
            deviations.push_back(distance(p, f.period_median_ns));
        }
        f.period_p99_deviation_ns = percentile(deviations, 99);
        std::vector<int64_t> latencies = s.latencies;
        f.latency_median_ns = percentile(latencies, 50);
        f.latency_p99_ns = percentile(latencies, 99);
        out.push_back(f);
    }
    return out;
}

}  // namespace qelvo::sensorctl
