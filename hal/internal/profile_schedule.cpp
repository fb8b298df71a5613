/*
 * Keeps one Slot per profile sensor and moves each slot's deadline along its serving grid. The
 * owner calls enable, disable and set_period on requests, asks next_deadline how long to sleep,
 * then earliest_due for what to serve. It then calls advance for each sensor that due reports for
 * that deadline. Only the profile's address is kept, so the profile must outlive the schedule.
 */
#include "hal/internal/profile_schedule.h"

#include <algorithm>
#include <cstdint>

#include "hal/internal/platform_schedule.h"

namespace qelvo {

using profile::ReportingMode;

ProfileSchedule::ProfileSchedule(const profile::DeviceProfile& profile)
    : profile_(&profile), slots_(profile.sensors.size()) {
    // Fresh slots get their default periods through reset(), the same as a later reset; counted
    // starts at 0.
    reset();
}

// A linear search in profile order; with duplicate handles the first one wins.
std::optional<size_t> ProfileSchedule::index_of(int32_t handle) const {
    const auto& sensors = profile_->sensors;
    for (size_t i = 0; i < sensors.size(); ++i) {
        if (sensors[i].handle == handle) return i;
    }
    return std::nullopt;
}

int64_t ProfileSchedule::clamp_period(size_t i, int64_t period_ns) const {
    const profile::ProfileSensor& s = sensor(i);
    // A one-shot sensor ignores the requested period and is polled every kEventPollNs.
    if (s.reporting_mode == ReportingMode::one_shot) return kEventPollNs;
    // Negative delays in the profile count as 0. Multiplying in int64 keeps large microsecond
    // values from overflowing.
    const int64_t min_ns = int64_t{std::max(s.min_delay_us, 0)} * 1000;
    const int64_t max_ns = int64_t{std::max(s.max_delay_us, 0)} * 1000;
    if (s.reporting_mode == ReportingMode::continuous) {
        // Continuous: the period is at least 1 ns so the grid never has period 0, and a max delay
        // below the min is lifted to it. With min 5000 us, max 0 and a request of 1'000'000 ns,
        // the result is 5'000'000.
        const int64_t low = std::max<int64_t>(min_ns, 1);
        const int64_t high = max_ns > 0 ? std::max(max_ns, low) : INT64_MAX;
        return std::clamp(period_ns, low, high);
    }
    // On-change and special: with min 0, max 0 and a request of 0, low is 10'000'000 and high is
    // 1'000'000'000, giving 10 ms. A max delay below kOnChangeMinPeriodNs overrides that floor.
    const int64_t high = max_ns > 0 ? max_ns : kMaxPollPeriodNs;
    const int64_t low = std::min(std::max(min_ns, kOnChangeMinPeriodNs), high);
    return std::clamp(period_ns, low, high);
}

void ProfileSchedule::reset() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        // counted survives the reset, so step counts carry across spells.
        const uint64_t counted = slots_[i].counted;
        slots_[i] = Slot{};
        slots_[i].counted = counted;
        slots_[i].period_ns = clamp_period(i, kDefaultPeriodNs);
        slots_[i].serve_ns = slots_[i].period_ns;
        if (sensor(i).reporting_mode == ReportingMode::special) {
            slots_[i].serve_ns = std::min(slots_[i].period_ns, kEventPollNs);
        }
    }
}

void ProfileSchedule::set_period(size_t i, int64_t period_ns, int64_t now_ns) {
    Slot& s = slots_[i];
    s.period_ns = clamp_period(i, period_ns);
    s.serve_ns = sensor(i).reporting_mode == ReportingMode::special
                     ? std::min(s.period_ns, kEventPollNs)
                     : s.period_ns;
    if (!s.enabled) return;
    // from lies after the last served deadline, so the new grid never repeats it, and not before
    // now. Taking the min only ever moves the deadline earlier.
    const int64_t from = std::max(s.last_ns + 1, now_ns);
    s.next_ns = std::min(s.next_ns, align_up(from, s.serve_ns));
}

void ProfileSchedule::enable(size_t i, int64_t now_ns) {
    Slot& s = slots_[i];
    if (s.enabled) return;
    s.enabled = true;
    s.stalled = false;
    s.reported = false;
    s.last_ns = now_ns;
    s.next_ns = align_up(now_ns, s.serve_ns);
}

void ProfileSchedule::restart(int64_t now_ns) {
    for (Slot& s : slots_) {
        if (!s.enabled) continue;
        s.reported = false;
        s.last_ns = now_ns;
        s.next_ns = align_up(now_ns, s.serve_ns);
    }
}

std::optional<int64_t> ProfileSchedule::next_deadline() const {
    std::optional<int64_t> earliest;
    for (const Slot& s : slots_) {
        if (s.enabled && !s.stalled && (!earliest || s.next_ns < *earliest)) earliest = s.next_ns;
    }
    return earliest;
}

std::optional<int64_t> ProfileSchedule::earliest_due(int64_t now_ns) {
    std::optional<int64_t> earliest;
    for (Slot& s : slots_) {
        if (!s.enabled || s.stalled || s.next_ns > now_ns) continue;
        // A deadline more than kMaxCatchUpNs behind jumps to the grid point at or after now,
        // dropping the missed ones. On a 10 ms grid with next 0 and now 2'005'000'000, next
        // becomes 2'010'000'000, which is not due, so the next line skips it.
        if (now_ns - s.next_ns > kMaxCatchUpNs) s.next_ns = align_up(now_ns, s.serve_ns);
        if (s.next_ns <= now_ns && (!earliest || s.next_ns < *earliest)) earliest = s.next_ns;
    }
    return earliest;
}

void ProfileSchedule::advance(size_t i, int64_t deadline_ns) {
    Slot& s = slots_[i];
    s.last_ns = deadline_ns;
    // The +1 makes the next point strictly later than the served deadline, even though deadline_ns
    // is itself on the grid.
    s.next_ns = align_up(deadline_ns + 1, s.serve_ns);
}

}  // namespace qelvo
