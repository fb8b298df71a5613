// qelvo-sim's faults: a scenario's fault schedule applied to a profile's readings at t, in the
// order scenario/faults.h fixes, so each faulted value is the one the service computes.
#pragma once

#include <cstdint>
#include <span>

#include "engine/motion_source.h"
#include "engine/profile/profile_sampler.h"
#include "engine/scenario/fault.h"
#include "tools/sim/sim_profile_output.h"

namespace qelvo::sim {

// Every sensor's reading of the profile at t, from `source` (sample, world, steps since 0).
void read_profile(MotionSource& source, const profile::ProfileSampler& sampler, double t,
                  std::span<profile::SensorReading> out);

// Applies `faults` to `readings` (the profile's at t, in profile order) and fills `marks` (one
// per sensor). A stuck sensor's reading is taken again at its hold instant through `source`;
// `scratch` holds such readings (as many entries as readings).
void apply_profile_faults(std::span<const scenario::Fault> faults, uint32_t seed,
                          MotionSource& source, const profile::ProfileSampler& sampler, double t,
                          std::span<profile::SensorReading> readings,
                          std::span<profile::SensorReading> scratch, std::span<SampleMark> marks);

}  // namespace qelvo::sim
