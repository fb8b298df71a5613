// The scenario a device image configures for the service's start.
#pragma once

namespace qelvo {

// A scenario file path, read once when the service object is made. Its "mode": "platform"
// selects platform mode as kHalModeProperty does.
inline constexpr const char* kScenarioProperty = "persist.qelvo.sensor.scenario";

}  // namespace qelvo
