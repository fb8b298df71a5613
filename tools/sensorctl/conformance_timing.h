// The timing side of the conformance report: from what one rate run measured of one sensor
// (timestamps, when it was read, when activate was called), the verdict by the platform's
// published thresholds, and our own stricter figures printed beside them as information only.
//
// Every time here is on one clock: the clock the checked mode stamps its events with
// (CLOCK_MONOTONIC in the default mode, CLOCK_BOOTTIME in platform mode). Nothing is converted
// between clocks.
//
// Each measure is chosen so that a busy machine alone cannot break the platform's limit:
//  - rate: events counted between the first and last timestamp, (n - 1) / (last - first);
//    the platform's band is 90 % to 220 % of the requested (clamped) rate; ours ±1 %.
//  - jitter: the sample intervals' spread around the measured period. The measured period is
//    the mean interval once the 5 % shortest and 5 % longest are set aside; jitter is the 95th
//    percentile of |interval - measured period|, as a fraction of the measured period. The
//    platform's limit is under 3 %; ours is every interval within 1 %. A stall that delays a
//    few events moves only the intervals beyond the 95th percentile.
//  - first event: the activation lies between the moment activate was called and the moment
//    it returned; the platform's limit (400 ms plus two periods) is judged from the return, so
//    a reply that the machine delays cannot fail it; ours is within one period of the call. A
//    sample stamped before activate was called fails it: the service stamped wrong, or wrote
//    a sample of an earlier activation after the reader had emptied the queue.
//  - delivery: read time minus timestamp, per event. The platform's limit (100 ms plus two
//    periods) is judged on the median, so a reader that the machine holds up now and then
//    cannot fail it, while a service that holds every event back does; ours is 95 % of the
//    events within one period.
//
// The default mode ignores the requested rate (docs/behaviour-notes.md): one event per pump
// cycle of a fixed 20 ms sleep plus the cycle's own time. A busy machine only stretches that
// cycle, so its rule is: no interval under the sleep, and the shortest one within three sleeps
// (a service paced by a slower request has none). The mean within three sleeps is our figure.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelvo::sensorctl {

// What one rate run measured of one continuous sensor. Times are nanoseconds on the event clock.
struct StreamTiming {
    int64_t period_ns = 0;           // the requested period clamped into the sensor's range
    int64_t called_ns = 0;           // just before activate(handle, true) was called
    int64_t returned_ns = 0;         // just after it returned
    std::vector<int64_t> stamps;     // the sensor's sample timestamps, in the order read
    std::vector<int64_t> delivery;   // per sample: read time minus timestamp
    size_t stamped_before_call = 0;  // samples read in the run but stamped before called_ns,
                                     // left out of `stamps` and `delivery`
};

struct TimingVerdict {
    bool ok = false;     // every threshold the verdict judges by holds
    std::string figure;  // every measure with its limit and our own figure
};

inline constexpr int64_t kDefaultCycleSleepNs = 20'000'000;

// The platform's thresholds (top of this file). Fewer than three samples fail.
TimingVerdict judge_platform_timing(const StreamTiming& run);

// The default mode's fixed-cycle rule (top of this file). `ok` is false with fewer than three
// samples.
TimingVerdict judge_default_cycle(const std::vector<int64_t>& stamps);

// The report's closing line: "N passed, N failed, N documented".
std::string summary_text(int passed, int failed, int documented);

}  // namespace qelvo::sensorctl
