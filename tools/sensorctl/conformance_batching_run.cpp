// Batching against a running profile-mode service (conformance_batching.h judges): the
// continuous non-wake-up sensor with the largest FIFO batched at 100 Hz (within its limits)
// with a latency of 1 s (or what half its FIFO holds), then flushed; and the one with the
// smallest FIFO batched at its fastest while the reader stops, until describe counts drops.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "tools/sensorctl/conformance_batching.h"
#include "tools/sensorctl/conformance_profile_run.h"

namespace qelvo::sensorctl::conformance {

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr const char* kNotes = "docs/profiles.md";

std::string named(const char* check, int32_t handle) {
    return std::string(check) + "_handle_" + std::to_string(handle);
}

bool batchable(const SensorInfo& s) {
    return (s.flags & SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE) ==
               SensorInfo::SENSOR_FLAG_BITS_CONTINUOUS_MODE &&
           (s.flags & SensorInfo::SENSOR_FLAG_BITS_WAKE_UP) == 0 && s.fifoMaxEventCount > 0;
}

void report(const ProfileRun& run, std::string name, const ProfileVerdict& v) {
    run.report(std::move(name), v.ok ? CheckResult::kPass : CheckResult::kFail, v.figure, kNotes);
}

void check_held_stream(const ProfileRun& run, const SensorInfo& s) {
    ISensors& hal = *run.hal;
    Session& session = *run.session;
    BatchedRun b;
    b.handle = s.sensorHandle;
    const int64_t fastest = int64_t{s.minDelayUs} * 1000;
    const int64_t slowest = s.maxDelayUs > 0 ? int64_t{s.maxDelayUs} * 1000 : INT64_MAX;
    b.period_ns = std::clamp<int64_t>(10 * kMs, fastest, std::max(fastest, slowest));
    b.latency_ns = std::min<int64_t>(1000 * kMs, s.fifoMaxEventCount * b.period_ns / 2);
    session.drain();
    (void)hal.batch(b.handle, b.period_ns, b.latency_ns);
    b.called_ns = clock_ns(run.clock);
    (void)hal.activate(b.handle, true);
    b.returned_ns = clock_ns(run.clock);
    const auto span = std::chrono::milliseconds(std::llround(3500 * run.window_scale));
    std::vector<int64_t> read_at;
    std::vector<Event> events = session.read_for(span, {}, &read_at);
    b.flushed_ns = clock_ns(run.clock);
    (void)hal.flush(b.handle);
    const int32_t h = b.handle;
    std::vector<int64_t> rest_read_at;
    const auto rest = session.read_for(
        std::chrono::seconds(5), [h](const auto& e) { return has_marker(e, h); }, &rest_read_at);
    events.insert(events.end(), rest.begin(), rest.end());
    read_at.insert(read_at.end(), rest_read_at.begin(), rest_read_at.end());
    (void)hal.activate(b.handle, false);
    (void)hal.batch(b.handle, b.period_ns, 0);
    for (size_t i = 0; i < events.size(); ++i) {
        // The activation's additional-info frame is not held: additional_info judges it.
        if (events[i].sensorHandle != h || events[i].sensorType == SensorType::ADDITIONAL_INFO)
            continue;
        b.events.push_back(events[i]);
        b.read_at.push_back(read_at[i]);
    }
    report(run, named("batch_latency", h), judge_batch_latency(b));
    report(run, named("batch_nothing_lost", h), judge_batch_count(b));
    report(run, named("batch_flush_order", h), judge_batch_flush_order(b));
}

// The reader stops; every other continuous sensor streams at its fastest to fill the queue,
// then the sensor's FIFO overflows. Waits (polling describe) until a drop is counted.
void check_overflow(const ProfileRun& run, const SensorInfo& s) {
    const std::string name = named("batch_overflow_counted", s.sensorHandle);
    if (!run.describe) {
        run.report(name, CheckResult::kDocumentedDifference,
                   "skipped: no control interface to describe the FIFOs", kNotes);
        return;
    }
    ISensors& hal = *run.hal;
    const auto dropped = [&] {
        const auto json = run.describe();
        return json ? described_dropped(*json, s.sensorHandle) : std::nullopt;
    };
    run.session->drain();
    const auto before = dropped();
    for (const SensorInfo& other : *run.sensors) {
        if (other.sensorHandle == s.sensorHandle ||
            (other.flags & SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE) !=
                SensorInfo::SENSOR_FLAG_BITS_CONTINUOUS_MODE) {
            continue;
        }
        (void)hal.batch(other.sensorHandle, int64_t{other.minDelayUs} * 1000, 0);
        (void)hal.activate(other.sensorHandle, true);
    }
    (void)hal.batch(s.sensorHandle, int64_t{s.minDelayUs} * 1000, 3'600'000 * kMs);
    (void)hal.activate(s.sensorHandle, true);
    // Not reading is the point; describe is polled until it counts a drop, or a deadline.
    auto after = dropped();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((!after || !before || *after <= *before) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = dropped();
    }
    for (const SensorInfo& other : *run.sensors) (void)hal.activate(other.sensorHandle, false);
    (void)hal.batch(s.sensorHandle, int64_t{s.minDelayUs} * 1000, 0);
    run.session->drain_for(std::chrono::milliseconds(100));
    report(run, name, judge_overflow_counted(before, after));
}

}  // namespace

void run_batching_checks(const ProfileRun& run) {
    const SensorInfo* largest = nullptr;
    const SensorInfo* smallest = nullptr;
    for (const SensorInfo& s : *run.sensors) {
        if (!batchable(s)) continue;
        if (largest == nullptr || s.fifoMaxEventCount > largest->fifoMaxEventCount) largest = &s;
        if (smallest == nullptr || s.fifoMaxEventCount < smallest->fifoMaxEventCount) smallest = &s;
    }
    if (largest == nullptr) {
        run.report("batching", CheckResult::kDocumentedDifference,
                   "skipped: no continuous non-wake-up sensor declares a FIFO", kNotes);
        return;
    }
    check_held_stream(run, *largest);
    check_overflow(run, *smallest);
}

}  // namespace qelvo::sensorctl::conformance
