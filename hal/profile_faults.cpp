// The playing scenario's faults in profile mode (docs/scenarios.md, "Faults"): each sensor's
// sample at a deadline goes through engine/profile/profile_faults.h, as qelvo-sim's does, so a
// faulted stream equals the simulator's. Nothing here allocates: a stuck sensor's reading is
// taken again into ServedFaults' scratch, sized at construction.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/profile/profile_faults.h"
#include "hal/internal/profile_mode.h"

namespace qelvo {

using ::aidl::android::hardware::sensors::SensorType;
using profile::ReportingMode;

namespace {

// A sensor whose event carries the sampler's reading (as the pump's own test): only these take
// value faults; the others are dropped, disconnected and stamped like any.
bool sampled(const profile::ProfileSensor& s) {
    return (s.reporting_mode == ReportingMode::continuous ||
            s.reporting_mode == ReportingMode::on_change) &&
           s.type != SensorType::STEP_COUNTER;
}

}  // namespace

size_t ProfileMode::serve_faulted_locked(size_t i, int64_t deadline_ns, std::span<Event> out) {
    const std::span<const scenario::Fault> scheduled = motion_.faults();
    // The common case: no faults, and no stamp ever moved.
    if (scheduled.empty() && !faults.stamps_moved()) return serve_locked(i, deadline_ns, out);

    const profile::ProfileSensor& s = schedule.sensor(i);
    ProfileSchedule::Slot& slot = schedule.slot(i);
    const double t = t_of(deadline_ns);
    profile::FaultedSample plan;
    if (sampled(s)) {
        // A held instant is sampled as the pump samples a deadline: motion, world, sampler.
        MotionSlot& motion = motion_;
        const profile::ProfileSampler& values = *sampler;
        const std::span<profile::SensorReading> scratch = faults.scratch();
        const auto read_at = [&](double held) -> std::span<const profile::SensorReading> {
            const MotionSample m = motion.sample(held);
            const Surroundings around = motion.surroundings(held);
            values.sample(m, held, around, scratch, profile::sensor_bit(i));  // only its own
            return scratch;
        };
        plan = profile::fault_sample(scheduled, motion_.source_seed(), values, i, t, readings[i],
                                     read_at);
    } else {
        plan = profile::plan_faulted_sample(scheduled, s.handle, t);
    }

    if (plan.missing) {
        // No event at this deadline; the schedule goes on. A step detector's steps up to now
        // go with it rather than come out after the window. A dynamic sensor's disconnection
        // also unlists it and reaches the framework: the pump's apply_connections_locked
        // (profile_dynamic.cpp) does that at the window's edge, here it is only silence.
        schedule.advance(i, deadline_ns);
        if (s.type == SensorType::STEP_DETECTOR) {
            slot.next_step = std::max(slot.next_step, motion_.steps_by(t) + 1);
        }
        return 0;
    }
    int64_t previous = slot.last_stamp;
    const size_t written = serve_locked(i, deadline_ns, out);
    if (plan.stamp_offset_ns != 0) faults.note_stamps_moved();
    for (size_t k = 0; k < written; ++k) {
        out[k].timestamp = std::max(out[k].timestamp + plan.stamp_offset_ns, previous);
        previous = out[k].timestamp;
    }
    if (written != 0) slot.last_stamp = previous;
    return written;
}

void ProfileMode::describe_faults(nlohmann::json& out) const {
    MutexLock lock(outlet_.control_mutex);
    const double t = pump_start_ns == 0 ? 0.0 : std::max(0.0, t_of(clocks_.boottime_ns()));
    ServedFaults::describe(motion_.faults(), t, out);
}

}  // namespace qelvo
