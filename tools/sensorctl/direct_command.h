// qelvo-sensorctl direct: the framework's side of a direct report channel. Makes a memfd sealed
// against shrinking, registers it, initializes a session (the service writes while one is
// attached), starts each sensor at the level, reads the ring every millisecond for the
// duration, then stops every sensor and unregisters. Prints per sensor: rate, jitter, torn and
// missed records (DirectRingReader).
#pragma once

#include <cstdio>
#include <vector>

#include "tools/client/sensor_service.h"
#include "tools/sensorctl/sensorctl_options.h"

namespace qelvo::sensorctl {

// 0 on success, else non-zero with the reason printed to standard error. `handles`: the
// sensors to start, each listed by the service.
int run_direct(const Options& o, const SensorService& service, const std::vector<int32_t>& handles,
               std::FILE* out);

}  // namespace qelvo::sensorctl
