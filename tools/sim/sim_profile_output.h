// qelvo-sim's output with --profile: the same head and one record per time, with a field for
// every sensor of the profile, named after its type ("accelerometer_uncalibrated"), or
// TYPE_hHANDLE when the profile declares that type more than once.
//
// With a scenario's faults (docs/scenarios.md, "Faults"): the head says how many ("# faults=N",
// or a "faults" key), a sensor with no sample at t (a dropout, a disconnection) has empty cells
// (CSV) or null (JSON lines), and a sensor that a timestamp_jump names has one more field,
// NAME_t: the timestamp it carries, in seconds. Without faults the output is as before.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/device_params.h"
#include "engine/profile/profile_sampler.h"
#include "engine/scenario/fault.h"
#include "tools/sim/sim_options.h"

namespace qelvo::sim {

// The field of each sensor, in profile order: its type without "android.sensor.", with
// "_h<handle>" added when the device has more than one sensor of that type, and always for a
// dynamic sensor (which renames no other).
struct ProfileField {
    std::string name;
    std::vector<std::string> axes;  // empty: one value
    bool stamped = false;           // a timestamp_jump names it: it has a NAME_t field
};
std::vector<ProfileField> profile_fields(const profile::DeviceProfile& profile,
                                         std::span<const scenario::Fault> faults = {});

// What the faults made of one sensor's sample at t.
struct SampleMark {
    bool missing = false;  // no sample: empty cells
    double stamp_s = 0.0;  // its timestamp, for a stamped field
};

// format_head's lines, then (CSV) '# profile=NAME' and '# significant_motion_s=T|none' before
// the header row; (JSON lines) "profile" and "significant_motion_s" (null for none) keys.
std::string format_profile_head(Format format, uint32_t seed, const DeviceParams& params,
                                const profile::DeviceProfile& profile,
                                std::optional<double> significant_motion_s,
                                std::span<const scenario::Fault> faults = {});

// One line for the readings at time t, `fields` from profile_fields; `marks` (one per field,
// or empty for none) from the faults.
std::string format_profile_sample(Format format, double t, std::span<const ProfileField> fields,
                                  std::span<const profile::SensorReading> readings,
                                  std::span<const SampleMark> marks = {});

}  // namespace qelvo::sim
