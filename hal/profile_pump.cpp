// The pump in profile mode: it serves each profile sensor at its own deadlines, by its reporting
// mode, and sleeps until the earliest next one; with nothing to serve it sleeps until an
// operation wakes it. Nothing here allocates.
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "hal/internal/profile_mode.h"
#include "hal/internal/profile_records.h"
#include "hal/internal/pump_sleep.h"
#include "hal/internal/pump_slice.h"

namespace qelvo {

using ::aidl::android::hardware::sensors::SensorType;
using profile::ReportingMode;

namespace {

// Room kept beside a deadline's sensors for the steps a detector may owe at once.
constexpr size_t kStepRoom = 4;

// A sensor whose value is the sampler's (the step sensors and significant motion count or mark
// what the motion did instead).
bool sampled(const profile::ProfileSensor& s) {
    return (s.reporting_mode == ReportingMode::continuous ||
            s.reporting_mode == ReportingMode::on_change) &&
           s.type != SensorType::STEP_COUNTER;
}

}  // namespace

void ProfileMode::pump_loop(const std::atomic<bool>& running) {
    // Deadlines are absolute; timer slack would only add lateness to every wake-up.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    shorten_pump_slice();
    // Made once: the cycle itself allocates nothing.
    std::array<Event, kBatchCapacity> buffer{};
    MutexLock lock(outlet_.control_mutex);
    while (running.load()) {
        const bool can_serve = !injection.injecting(outlet_) && outlet_.ready_locked();
        if (can_serve) run_due_locked(buffer, clocks_.boottime_ns());
        auto next = can_serve ? schedule.next_deadline() : std::nullopt;
        if (const auto d = can_serve ? direct.next_deadline() : std::nullopt) {
            next = next ? std::min(*next, *d) : *d;
        }
        if (const auto d = can_serve ? fifos.next_wake(clocks_.boottime_ns()) : std::nullopt) {
            next = next ? std::min(*next, *d) : *d;
        }
        if (const auto c = can_serve ? next_connection_change_locked(clocks_.boottime_ns())
                                     : std::nullopt) {
            next = next ? std::min(*next, *c) : *c;
        }
        if (!running.load()) break;
        sleep_until_due(pump_wakeup, lock, next, clocks_.boottime_ns);
    }
}

void ProfileMode::run_due_locked(std::span<Event> buffer, int64_t now_ns) {
    if (motion_.adopt(now_ns - pump_start_ns)) source_changed_locked(now_ns);
    // Events and direct records in deadline order: the events due up to the next direct
    // deadline, then that deadline's records, and again, so the motion is sampled forwards.
    for (;;) {
        const auto direct_due = direct.earliest_due(now_ns);
        const int64_t upto = direct_due ? std::min(now_ns, *direct_due) : now_ns;
        // A full buffer leaves the rest due; the loop comes straight back for it.
        size_t count;
        do {
            count = collect_due_locked(upto, buffer);
            // A queue without room drops these events, as in the other modes.
            if (count != 0) (void)write_events_locked(buffer.data(), count);
        } while (count != 0 && schedule.earliest_due(upto));
        deliver_due_locked(upto);
        if (!direct_due) break;
        serve_direct_locked(*direct_due);
    }
    // What was due before now is written; a dynamic sensor the scenario moves changes now and
    // the notifier tells the framework (the callback is never called under this lock).
    if (apply_connections_locked(now_ns)) dynamic_.notify();
}

void ProfileMode::run_due(std::span<Event> buffer, int64_t now_ns) {
    MutexLock lock(outlet_.control_mutex);
    run_due_locked(buffer, now_ns);
}

void ProfileMode::source_changed_locked(int64_t now_ns) {
    const uint32_t seed = motion_.source_seed();
    if (sampler->seed() != seed && spare != nullptr && spare->seed() == seed) {
        // Swapped, not freed: the replaced sampler waits in `spare` for an operation.
        sampler.swap(spare);
    }
    // The new source's steps count from now: what was counted stays, and no step it took
    // before now is reported.
    const double t = t_of(now_ns);
    for (size_t i = 0; i < schedule.size(); ++i) {
        ProfileSchedule::Slot& slot = schedule.slot(i);
        const SensorType type = schedule.sensor(i).type;
        if (type == SensorType::STEP_COUNTER) {
            if (slot.enabled) slot.counted = slot.last_count;
            slot.spell_base = motion_.steps_by(t);
        } else if (type == SensorType::STEP_DETECTOR) {
            slot.next_step = motion_.steps_by(t) + 1;
        } else if (schedule.sensor(i).reporting_mode == ReportingMode::one_shot) {
            slot.armed_t = t;
        }
    }
}

size_t ProfileMode::collect_due_locked(int64_t now_ns, std::span<Event> out) {
    size_t count = 0;
    while (const auto deadline = schedule.earliest_due(now_ns)) {
        size_t due = 0;
        profile::SensorSet needs_values = 0;  // the due sensors that read the sampler
        for (size_t i = 0; i < schedule.size(); ++i) {
            if (!schedule.due(i, *deadline)) continue;
            if (fifos.wake_up(i) && fifos.holding(i) && fifos.full(i)) {
                // A wake-up FIFO never drops: delivered to make room, else its sample waits.
                deliver_locked(i);
                if (fifos.full(i)) {
                    schedule.slot(i).stalled = true;
                    continue;
                }
            }
            ++due;
            if (sampled(schedule.sensor(i))) needs_values |= profile::sensor_bit(i);
        }
        if (count != 0 && count + due + kStepRoom > out.size()) break;
        if (needs_values != 0) {
            const double t = t_of(*deadline);
            // The sample first: a scenario's world at t reuses the clean vectors of its
            // sample at t.
            const MotionSample motion = motion_.sample(t);
            const Surroundings around = motion_.surroundings(t);
            sampler->sample(motion, t, around, readings, needs_values);
        }
        for (size_t i = 0; i < schedule.size(); ++i) {
            if (!schedule.due(i, *deadline)) continue;
            // Out of room: the rest of this deadline stays due for the next pass.
            if (count == out.size()) return count;
            if (fifos.holding(i)) {
                hold_locked(i, *deadline, out.subspan(count));
                continue;
            }
            count += serve_faulted_locked(i, *deadline, out.subspan(count));
        }
    }
    return count;
}

size_t ProfileMode::serve_locked(size_t i, int64_t deadline_ns, std::span<Event> out) {
    ProfileSchedule::Slot& slot = schedule.slot(i);
    const profile::ProfileSensor& s = schedule.sensor(i);
    schedule.advance(i, deadline_ns);
    const double t = t_of(deadline_ns);
    // The instant of motion time `at`, never before the sensor's last stamp nor after now.
    const int64_t start_ns = pump_start_ns + motion_.offset_ns();
    const auto stamp_of = [&](double at) {
        const int64_t ns = start_ns + static_cast<int64_t>(std::llround(at * 1e9));
        return std::clamp(ns, std::min(slot.last_stamp, deadline_ns), deadline_ns);
    };
    profile::SensorReading mark{s.handle, 1, {1.0f}};

    if (s.type == SensorType::STEP_COUNTER) {
        const uint64_t steps = motion_.steps_by(t);
        const uint64_t count =
            slot.counted + (steps >= slot.spell_base ? steps - slot.spell_base : 0);
        if (slot.reported && count == slot.last_count) return 0;
        int64_t stamp = deadline_ns;
        if (slot.reported) {
            if (const auto at = motion_.step_time(steps)) stamp = stamp_of(*at);
        }
        fill_step_count(s, count, stamp, out[0]);
        slot.reported = true;
        slot.last_count = count;
        slot.last_stamp = stamp;
        return 1;
    }
    if (s.type == SensorType::STEP_DETECTOR) {
        const uint64_t steps = motion_.steps_by(t);
        size_t written = 0;
        // Steps that do not fit wait for the next poll, stamped with their own moments still.
        while (slot.next_step <= steps && written < out.size()) {
            const auto at = motion_.step_time(slot.next_step);
            const int64_t stamp = at ? stamp_of(*at) : deadline_ns;
            fill_profile_event(s, mark, stamp, out[written++]);
            slot.last_stamp = stamp;
            ++slot.next_step;
        }
        return written;
    }
    if (s.reporting_mode == ReportingMode::one_shot) {
        const auto at = motion_.significant_motion_after(slot.armed_t);
        if (!at || *at > t) return 0;
        const int64_t stamp = stamp_of(*at);
        fill_profile_event(s, mark, stamp, out[0]);
        slot.last_stamp = stamp;
        schedule.disable(i);  // fired: off until activated again
        return 1;
    }
    const profile::SensorReading& r = readings[i];
    if (s.reporting_mode == ReportingMode::on_change) {
        const auto end = r.values.begin() + r.count;
        if (slot.reported && std::equal(r.values.begin(), end, slot.last_value.begin())) return 0;
        std::copy(r.values.begin(), end, slot.last_value.begin());
        slot.reported = true;
    }
    fill_profile_event(s, r, deadline_ns, out[0]);
    slot.last_stamp = deadline_ns;
    return 1;
}

}  // namespace qelvo
