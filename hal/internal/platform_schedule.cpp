/*
 * Keeps each sensor's period and deadlines in slots indexed by handle. set_period, enable and
 * restart place deadlines on the period grid, earliest_due finds the oldest due deadline, and
 * serve advances a sensor and fills its event, withholding an on-change reading of light_lux that
 * has not moved.
 */
#include "hal/internal/platform_schedule.h"

#include <algorithm>
#include <cmath>

namespace qelvo {

PlatformSchedule::PlatformSchedule() { reset(); }

int64_t PlatformSchedule::clamp_period(int32_t handle, int64_t period_ns) {
    const auto limits = sensor_limits(handle);
    // An unknown handle gets the default period.
    if (!limits) return kDefaultPeriodNs;
    // The floor is raised to kOnChangeMinPeriodNs but capped at the maximum, so clamp's bounds
    // stay ordered; with a minimum of 0, a request of 0 becomes 10 ms.
    const int64_t low = std::max(limits->min_period_ns, kOnChangeMinPeriodNs);
    return std::clamp(period_ns, std::min(low, limits->max_period_ns), limits->max_period_ns);
}

void PlatformSchedule::reset() {
    for (Slot& s : slots_) s = Slot{};
}

void PlatformSchedule::set_period(int32_t handle, int64_t period_ns, int64_t now_ns) {
    if (!known(handle)) return;
    Slot& s = slot(handle);
    s.period_ns = clamp_period(handle, period_ns);
    if (!s.enabled) return;
    // Starting past last_ns keeps a served deadline from repeating, and min keeps an earlier
    // pending one: last 100 ms, now 130 ms and period 50 ms give 150 ms.
    const int64_t from = std::max(s.last_ns + 1, now_ns);
    s.next_ns = std::min(s.next_ns, align_up(from, s.period_ns));
}

void PlatformSchedule::enable(int32_t handle, int64_t now_ns) {
    if (!known(handle)) return;
    Slot& s = slot(handle);
    if (s.enabled) return;
    s.enabled = true;
    s.reported = false;
    s.last_ns = now_ns;
    s.next_ns = align_up(now_ns, s.period_ns);
}

void PlatformSchedule::disable(int32_t handle) {
    if (known(handle)) slot(handle).enabled = false;
}

void PlatformSchedule::restart(int64_t now_ns) {
    for (Slot& s : slots_) {
        if (!s.enabled) continue;
        s.reported = false;
        s.last_ns = now_ns;
        s.next_ns = align_up(now_ns, s.period_ns);
    }
}

bool PlatformSchedule::any_enabled() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.enabled; });
}

std::optional<int64_t> PlatformSchedule::next_deadline() const {
    std::optional<int64_t> earliest;
    for (const Slot& s : slots_) {
        if (s.enabled && (!earliest || s.next_ns < *earliest)) earliest = s.next_ns;
    }
    return earliest;
}

std::optional<int64_t> PlatformSchedule::earliest_due(int64_t now_ns) {
    std::optional<int64_t> earliest;
    for (Slot& s : slots_) {
        if (!s.enabled || s.next_ns > now_ns) continue;
        // The realigned deadline is due only if now lies on the grid; otherwise the check below
        // skips it.
        if (now_ns - s.next_ns > kMaxCatchUpNs) s.next_ns = align_up(now_ns, s.period_ns);
        if (s.next_ns <= now_ns && (!earliest || s.next_ns < *earliest)) earliest = s.next_ns;
    }
    return earliest;
}

bool PlatformSchedule::serve(int32_t handle, int64_t deadline_ns, const MotionSample& sample,
                             SensorEvent& out) {
    Slot& s = slot(handle);
    s.last_ns = deadline_ns;
    // The +1 makes the next deadline strictly later, and the schedule advances even when the event
    // is then withheld.
    s.next_ns = align_up(deadline_ns + 1, s.period_ns);
    const auto limits = sensor_limits(handle);
    if (limits && limits->on_change) {
        const float value = sample.light_lux;
        if (s.reported && std::fabs(value - s.last_value) < limits->resolution) return false;
        s.reported = true;
        s.last_value = value;
    }
    return fill_sensor_event(handle, sample, deadline_ns, out);
}

}  // namespace qelvo
