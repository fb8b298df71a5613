// The conformance report's wake-up checks of a served profile: the wake-up flag is listed on the
// sensors the profile marks and only those (significant motion always), and the wake lock their
// events hold is released by the framework's acknowledgement, or, unacknowledged, within the
// platform's 1 s (ISensors::WAKE_LOCK_TIMEOUT_SECONDS) plus a margin. The lock's state comes
// from the control interface's describe ("wake_lock"); without one those checks are documented
// as skipped. Leaves the sensor it used disabled and the session acknowledging.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/sensorctl/conformance_profile.h"
#include "tools/sensorctl/conformance_profile_run.h"

namespace qelvo::sensorctl::conformance {

// The listed handles with the wake-up flag equal `marked` (the profile's), and a significant
// motion sensor is among them.
ProfileVerdict judge_wake_up_flags(const std::vector<SensorInfo>& sensors,
                                   const std::vector<int32_t>& marked);

// A lock left unacknowledged, held `hold_ms` until its release by timeout: not before the 1 s,
// and within it plus `margin_ms`.
ProfileVerdict judge_timeout_hold(std::optional<double> hold_ms, double margin_ms);

void check_wake_up(const ProfileRun& run);

}  // namespace qelvo::sensorctl::conformance
