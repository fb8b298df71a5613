// The conformance checks of batching in profile mode, as pure functions over what one batched
// run captured. A batched sensor's events may be held up to its latency: each burst must
// arrive within the latency plus the platform's delivery limit (100 ms plus two periods, the
// rule conformance_timing.h judges streams by), none may be lost, and a flush's marker comes
// after every event held when it was called.
//
// Times are nanoseconds on the event clock. Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sensorctl/conformance_profile.h"

namespace qelvo::sensorctl {

struct BatchedRun {
    int32_t handle = 0;
    int64_t period_ns = 0;
    int64_t latency_ns = 0;
    int64_t called_ns = 0;    // just before activate(handle, true)
    int64_t returned_ns = 0;  // just after it returned
    int64_t flushed_ns = 0;   // just before flush(handle)
    std::vector<Event> events;     // the sensor's own, markers included, in the order read
    std::vector<int64_t> read_at;  // per event: the clock right after it was read
};

// Bursts (events read less than half the latency apart) each arrive within latency + 100 ms
// + two periods of their oldest event, judged on the median burst, so a reader the machine
// holds up now and then cannot fail it; the latest burst is the figure beside it.
ProfileVerdict judge_batch_latency(const BatchedRun& run);

// Nothing lost or repeated: the events stamped from the call to the flush are one period
// apart, as many as the time allows (± 1 beyond the activation's own span).
ProfileVerdict judge_batch_count(const BatchedRun& run);

// One marker, and it comes after every event stamped before the flush was called.
ProfileVerdict judge_batch_flush_order(const BatchedRun& run);

// The FIFO "dropped" count describe gives for `handle`, or nullopt when it lists none.
std::optional<uint64_t> described_dropped(const std::string& describe_json, int32_t handle);

// A non-wake-up FIFO left to overflow counted what it dropped: `after` above `before`.
ProfileVerdict judge_overflow_counted(std::optional<uint64_t> before,
                                      std::optional<uint64_t> after);

}  // namespace qelvo::sensorctl
