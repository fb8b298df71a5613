// A scenario's faults applied to a profile sensor's sample (scenario/faults.h's order), and the
// sensor as the fault queries see it: its range and how many of its values a fault changes.
// Shared by qelvo-sim and the service's pump so both fault a sample alike, bit for bit.
// Nothing here allocates, locks or keeps state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/profile/device_profile.h"
#include "engine/profile/profile_sampler.h"
#include "engine/scenario/faults.h"

namespace qelvo::profile {

// [-max_range, max_range], or [0, max_range] for a sensor that reads no negative values
// (light, pressure, proximity, the step sensors, significant motion, the hinge angle).
scenario::FaultRange fault_range(const ProfileSensor& s);

// The values faults change: the measured three of a three-axis sensor (an uncalibrated one's
// bias values are left alone), x, y, z of a rotation vector, else the one value.
size_t fault_axes(const ProfileSensor& s);

// The sampling period spikes are drawn over at `rate_hz`: 1 / rate_hz, 0 for no positive rate.
double fault_period_s(double rate_hz);

// What the faults make of sensor i's sample at t.
struct FaultedSample {
    bool missing = false;         // dropped or disconnected: no sample at t
    bool disconnected = false;    // missing because a disconnect fault is active
    double held_t = 0.0;          // the instant whose reading it reports (t unless stuck)
    int64_t stamp_offset_ns = 0;  // added to its timestamp
};

// The plan alone: no reading is looked at.
FaultedSample plan_faulted_sample(std::span<const scenario::Fault> faults, int32_t handle,
                                  double t);

// Changes `reading` (sensor i's reading at `held_t`) by the faults active at held_t, with
// `sampler`'s rate for sensor i as the spikes' period.
void apply_sample_faults(std::span<const scenario::Fault> faults, uint32_t seed,
                         const ProfileSampler& sampler, size_t i, double held_t,
                         SensorReading& reading);

// Sensor i's sample at t under `faults` (seeded `seed`): the plan, and unless it is missing,
// `reading` (sensor i's reading at t) made the faulted one: replaced by read_at(held_t)[i] when
// the sensor holds another instant's reading, then its values changed. `read_at(double)` returns
// every sensor's reading at that instant (a span in profile order), as the caller samples them.
template <class ReadAt>
FaultedSample fault_sample(std::span<const scenario::Fault> faults, uint32_t seed,
                           const ProfileSampler& sampler, size_t i, double t,
                           SensorReading& reading, ReadAt&& read_at) {
    const FaultedSample plan = plan_faulted_sample(faults, sampler.profile().sensors[i].handle, t);
    if (plan.missing) return plan;
    if (plan.held_t != t) reading = read_at(plan.held_t)[i];
    apply_sample_faults(faults, seed, sampler, i, plan.held_t, reading);
    return plan;
}

}  // namespace qelvo::profile
