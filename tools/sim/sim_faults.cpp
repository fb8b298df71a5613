#include "tools/sim/sim_faults.h"

#include "engine/profile/profile_faults.h"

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
    double scratch_at = t;  // the instant `scratch` holds, when not t
    const auto read_at = [&](double held) -> std::span<const profile::SensorReading> {
        if (scratch_at != held) {
            read_profile(source, sampler, held, scratch);
            scratch_at = held;
        }
        return scratch;
    };
    for (size_t i = 0; i < readings.size(); ++i) {
        const profile::FaultedSample f =
            profile::fault_sample(faults, seed, sampler, i, t, readings[i], read_at);
        marks[i].missing = f.missing;
        marks[i].stamp_s = t + static_cast<double>(f.stamp_offset_ns) / 1e9;
    }
}

}  // namespace qelvo::sim
