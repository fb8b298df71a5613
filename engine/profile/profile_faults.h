// A profile sensor as the fault queries (scenario/faults.h) see it: its range and how many of
// its values a fault changes. Shared by qelvo-sim and the service so both fault a sample alike.
#pragma once

#include <cstddef>

#include "engine/profile/device_profile.h"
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

}  // namespace qelvo::profile
