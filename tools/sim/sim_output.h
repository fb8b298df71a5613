// qelvo-sim's output: parameters first, then one record per time, as CSV or JSON lines.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device_params.h"
#include "engine/motion_model.h"
#include "tools/sim/sim_options.h"

namespace qelvo::sim {

// Floats with 9 significant digits ("%.9g"): every float32 reads back exactly.
void append_float(std::string& out, float v);
// A time with the fewest digits that read back as the same double.
void append_time(std::string& out, double t);

// The lines before the samples: the seed and every DeviceParams field (CSV: comment lines and
// the header row; JSON lines: one object).
std::string format_head(Format format, uint32_t seed, const DeviceParams& params);

// One line for the sample at time t.
std::string format_sample(Format format, double t, const MotionSample& sample);

}  // namespace qelvo::sim
