// The platform mode's schedule: each known sensor's requested period and its next deadline on
// one clock, and which sensors are due at a given instant.
//
// Deadlines lie on a grid of the sensor's period counted from 0 of the clock, so a deadline is
// never pushed by a late wake-up (no drift) and sensors at the same or related rates share
// wake-ups. An event is stamped with its deadline and sampled for that instant, so it never
// carries a time in the future of the moment it is written.
//
// Pure state: no clock, no lock, no allocation. The owner guards it (QelvoSensors holds it under
// control_mutex).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "android/hardware/sensors/Event.h"
#include "engine/event_batch.h"
#include "engine/motion_model.h"
#include "engine/sensor_table.h"
#include "hal/internal/sensor_catalogue.h"

namespace qelvo {

// The slots are indexed by handle - 1, so the table's handles must be 1 to its size.
// (Compares handles, not pointers: under UBSan GCC cannot fold a pointer test at compile time.)
constexpr bool handles_run_from_one() {
    for (size_t i = 0; i < kSensors.size(); ++i) {
        bool found = false;
        for (const SensorSpec& s : kSensors) {
            found = found || s.handle == static_cast<int32_t>(i + 1);
        }
        if (!found) return false;
    }
    return true;
}
static_assert(handles_run_from_one(), "the platform schedule indexes slots by handle - 1");

class PlatformSchedule {
  public:
    // One slot per sensor of the table, indexed by handle - 1 (the table's handles run from 1).
    static constexpr int32_t kSensorCount = static_cast<int32_t>(kSensors.size());
    // The period of a sensor that was never batched: its slowest rate.
    static constexpr int64_t kDefaultPeriodNs = 200'000'000;
    // Polling period floor for a sensor whose minDelayUs is 0 (the on-change light sensor):
    // a requested period of 0 must not turn the pump into a busy loop.
    static constexpr int64_t kOnChangeMinPeriodNs = 10'000'000;
    // A deadline further behind than this (a suspend, a stopped process) is not caught up:
    // the sensor resumes at its next grid point.
    static constexpr int64_t kMaxCatchUpNs = 1'000'000'000;

    PlatformSchedule();

    static constexpr bool known(int32_t handle) { return find_sensor(handle) != nullptr; }
    // `period_ns` (not negative) clamped into the sensor's limits.
    static int64_t clamp_period(int32_t handle, int64_t period_ns);

    // Every sensor off, every period back to its default; light will report again.
    void reset();
    // Sets the (clamped) period. An active sensor's next deadline becomes the earlier of the
    // one already due and the new period's first grid point after both its last event and
    // `now_ns`: no event is lost to the change.
    void set_period(int32_t handle, int64_t period_ns, int64_t now_ns);
    // Starts a sensor: its first deadline is its first grid point at or after `now_ns`, so the
    // first event comes within one period. No change when it is on already.
    void enable(int32_t handle, int64_t now_ns);
    void disable(int32_t handle);
    // Every active sensor restarts at its first grid point at or after `now_ns` (after data
    // injection ends); light reports again.
    void restart(int64_t now_ns);

    bool enabled(int32_t handle) const { return known(handle) && slot(handle).enabled; }
    bool any_enabled() const;
    int64_t period_ns(int32_t handle) const { return slot(handle).period_ns; }
    // The earliest deadline of an active sensor, or nullopt when none is active.
    std::optional<int64_t> next_deadline() const;

    // Fills `out` with the events due at `now_ns`, oldest deadline first and in the pump's
    // sensor order within one deadline, and advances those sensors. `sample(deadline_ns)`
    // gives the MotionSample for an instant; it is called once per distinct deadline. Stops
    // early, leaving the rest due, when `out` has no room for a whole deadline. The light
    // sensor yields its event only on its first deadline after enabling and when its value
    // moved by at least its resolution since its last event. Returns the count written.
    template <typename Sampler>
    size_t collect_due(int64_t now_ns, Sampler&& sample, std::span<SensorEvent> out);

  private:
    struct Slot {
        int64_t period_ns = kDefaultPeriodNs;
        int64_t next_ns = 0;  // the next deadline, while enabled
        int64_t last_ns = 0;  // the last deadline served, or the enable time before the first
        bool enabled = false;
        bool reported = false;  // light: a first value has gone out since enabling
        float last_value = 0.0f;
    };

    Slot& slot(int32_t handle) { return slots_[static_cast<size_t>(handle - 1)]; }
    const Slot& slot(int32_t handle) const { return slots_[static_cast<size_t>(handle - 1)]; }
    // Skips a deadline that fell too far behind `now_ns`; returns the earliest due deadline.
    std::optional<int64_t> earliest_due(int64_t now_ns);
    // Serves `handle` at `deadline_ns` from `s`: true when an event was written into `out`.
    bool serve(int32_t handle, int64_t deadline_ns, const MotionSample& s, SensorEvent& out);

    std::array<Slot, kSensorCount> slots_;
};

// The first multiple of `period_ns` at or after `t_ns` (both positive).
inline int64_t align_up(int64_t t_ns, int64_t period_ns) {
    const int64_t q = t_ns / period_ns;
    const int64_t base = q * period_ns;
    return base == t_ns ? t_ns : base + period_ns;
}

template <typename Sampler>
size_t PlatformSchedule::collect_due(int64_t now_ns, Sampler&& sample, std::span<SensorEvent> out) {
    size_t count = 0;
    while (const auto deadline = earliest_due(now_ns)) {
        size_t due = 0;
        for (int32_t h = 1; h <= kSensorCount; ++h) {
            if (slot(h).enabled && slot(h).next_ns == *deadline) ++due;
        }
        if (count + due > out.size()) break;
        const MotionSample s = sample(*deadline);
        for (const int32_t h : kPumpOrder) {
            if (!slot(h).enabled || slot(h).next_ns != *deadline) continue;
            if (serve(h, *deadline, s, out[count])) ++count;
        }
    }
    return count;
}

}  // namespace qelvo
