// qelvo-sim's output with --profile: the same head and one record per time, with a field for
// every sensor of the profile, named after its type ("accelerometer_uncalibrated"), or
// TYPE_hHANDLE when the profile declares that type more than once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/device_params.h"
#include "engine/profile/profile_sampler.h"
#include "tools/sim/sim_options.h"

namespace qelvo::sim {

// The field of each sensor, in profile order.
struct ProfileField {
    std::string name;
    std::vector<std::string> axes;  // empty: one value
};
std::vector<ProfileField> profile_fields(const profile::DeviceProfile& profile);

// format_head's lines, then (CSV) '# profile=NAME' and '# significant_motion_s=T|none' before
// the header row; (JSON lines) "profile" and "significant_motion_s" (null for none) keys.
std::string format_profile_head(Format format, uint32_t seed, const DeviceParams& params,
                                const profile::DeviceProfile& profile,
                                std::optional<double> significant_motion_s);

// One line for the readings at time t, `fields` from profile_fields.
std::string format_profile_sample(Format format, double t, std::span<const ProfileField> fields,
                                  std::span<const profile::SensorReading> readings);

}  // namespace qelvo::sim
