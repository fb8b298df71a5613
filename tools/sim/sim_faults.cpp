#include "tools/sim/sim_faults.h"

#include "engine/profile/profile_faults.h"
#include "engine/scenario/faults.h"

namespace qelvo::sim {

void read_profile(MotionSource& source, const profile::ProfileSampler& sampler, double t,
                  std::span<profile::SensorReading> out) {
    // The sample first: a source may reuse its work for the world at the same t.
    const MotionSample motion = source.sample(t);
    profile::Surroundings around = source.surroundings(t);
    around.step_count = source.steps_by(t);  // counted since t = 0
    sampler.sample(motion, t, around, out);
}

void apply_profile_faults(std::span<const scenario::Fault> faults, uint32_t seed,
                          MotionSource& source, const profile::ProfileSampler& sampler, double t,
                          std::span<profile::SensorReading> readings,
                          std::span<profile::SensorReading> scratch, std::span<SampleMark> marks) {
    const profile::DeviceProfile& device = sampler.profile();
    double scratch_at = t;  // the instant `scratch` holds, when not t
    for (size_t i = 0; i < device.sensors.size(); ++i) {
        const profile::ProfileSensor& s = device.sensors[i];
        SampleMark& mark = marks[i];
        mark.missing =
            scenario::disconnected(faults, s.handle, t) || scenario::dropped(faults, s.handle, t);
        mark.stamp_s =
            t + static_cast<double>(scenario::timestamp_offset_ns(faults, s.handle, t)) / 1e9;
        if (mark.missing) continue;
        const double held = scenario::hold_instant(faults, s.handle, t);
        if (held != t) {
            if (scratch_at != held) {
                read_profile(source, sampler, held, scratch);
                scratch_at = held;
            }
            readings[i] = scratch[i];
        }
        const size_t axes = std::min<size_t>(profile::fault_axes(s), readings[i].count);
        scenario::apply_faults(faults, seed, s.handle, profile::fault_range(s),
                               profile::fault_period_s(sampler.rate_hz(i)), held,
                               std::span(readings[i].values).first(axes));
    }
}

}  // namespace qelvo::sim
