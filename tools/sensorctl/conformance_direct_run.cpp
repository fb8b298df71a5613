// The direct-channel checks against a running service: each rate level on one channel for
// every sensor that offers it, read for a window and judged by conformance_direct.h.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/sensorctl/conformance_direct.h"
#include "tools/sensorctl/conformance_profile_run.h"
#include "tools/sensorctl/direct_memory.h"
#include "tools/sensorctl/direct_ring_reader.h"
#include "transport/direct_record.h"

namespace qelvo::sensorctl::conformance {

namespace {

constexpr const char* kProfileNotes = "docs/profiles.md";
// Indexed by rate level; index 0 is never used, since levels run from 1 to 3.
constexpr const char* kLevelNames[] = {"", "normal", "fast", "very_fast"};
// The ring holds this long of every sensor's records: only a reader stalled longer misses.
constexpr double kRingSpanS = 2.0;

// The current time on the boot clock in nanoseconds, which keeps counting through suspend; each
// poll of the reader is given it.
int64_t boottime_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// One level on one channel for `handles`; reports one line per sensor.
void check_level(const ProfileRun& run, int32_t level, const std::vector<int32_t>& handles) {
    // Only called with levels 1 to 3, which all have a nominal rate, so the optional always holds
    // a value here.
    const double nominal = *direct_nominal_hz(level);
    const std::string prefix = std::string("direct_") + kLevelNames[level] + "_handle_";
    const auto fail_all = [&](const std::string& why) {
        for (const int32_t h : handles) {
            run.report(prefix + std::to_string(h), CheckResult::kFail, why, kProfileNotes);
        }
    };
    // Room for about kRingSpanS seconds of every sensor at the nominal rate, at least 1024
    // records; e.g. three sensors at 200 Hz need 1200, while one at 50 Hz needs 100 and gets 1024.
    const size_t records =
        std::max<size_t>(1024, handles.size() * static_cast<size_t>(nominal * kRingSpanS));
    std::optional<DirectMemory> memory = DirectMemory::make(records * kDirectRecordSize);
    if (!memory) return fail_all("cannot make a sealed memfd for the channel");
    int32_t channel = 0;
    const int32_t ex =
        AStatus_getExceptionCode(run.hal->registerDirectChannel(memory->info(), &channel).get());
    // A channel handle of 0 or below is treated as a failure even when no exception is raised.
    if (ex != EX_NONE || channel <= 0) {
        return fail_all("registerDirectChannel answers exception " + std::to_string(ex));
    }
    // The reader is given the nominal period in nanoseconds, e.g. 5'000'000 at 200 Hz.
    DirectRingReader reader(memory->base(), memory->bytes(),
                            static_cast<int64_t>(std::llround(1e9 / nominal)));
    std::vector<int32_t> started;
    for (const int32_t h : handles) {
        int32_t token = 0;
        const int32_t cx = AStatus_getExceptionCode(
            run.hal->configDirectReport(h, channel, ISensors::RateLevel(level), &token).get());
        // Only sensors that got a positive token are followed; the others are reported as failed
        // at once.
        if (cx == EX_NONE && token > 0) {
            reader.follow(token, h);
            started.push_back(h);
        } else {
            run.report(prefix + std::to_string(h), CheckResult::kFail,
                       "configDirectReport answers exception " + std::to_string(cx),
                       kProfileNotes);
        }
    }
    // 1.5 s scaled by the run's window_scale, polled about every millisecond.
    const auto window = std::chrono::milliseconds(std::llround(1500.0 * run.window_scale));
    const auto end = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < end) {
        reader.poll(boottime_ns());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last poll picks up records written during the final sleep.
    reader.poll(boottime_ns());
    int32_t token = 0;
    (void)run.hal->configDirectReport(-1, channel, ISensors::RateLevel::STOP, &token);
    (void)run.hal->unregisterDirectChannel(channel);
    // One line per sensor the reader measured.
    for (const DirectFigures& f : reader.figures()) {
        const ProfileVerdict v = judge_direct_level(f, level);
        run.report(prefix + std::to_string(f.handle),
                   v.ok ? CheckResult::kPass : CheckResult::kFail, v.figure, kProfileNotes);
    }
}

}  // namespace

void run_direct_checks(const ProfileRun& run) {
    // Each level gets a channel of its own, and a sensor takes part at every level from 1 up to
    // its fastest.
    for (int32_t level = 1; level <= 3; ++level) {
        std::vector<int32_t> handles;
        for (const SensorInfo& s : *run.sensors) {
            // Sensors without the ashmem channel flag are left out at every level.
            const bool memory_file =
                (s.flags & SensorInfo::SENSOR_FLAG_BITS_DIRECT_CHANNEL_ASHMEM) != 0;
            if (memory_file && direct_max_level(s.flags) >= level) {
                handles.push_back(s.sensorHandle);
            }
        }
        if (!handles.empty()) check_level(run, level, handles);
    }
}

}  // namespace qelvo::sensorctl::conformance
