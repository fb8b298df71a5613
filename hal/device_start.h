// What a service object starts with: the device's seed and parameters, its mode, and the motion
// it plays first. read_device_start() is the one place these are read from the device's
// properties and its scenario file.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/device_params.h"
#include "engine/motion_source.h"
#include "engine/profile/device_profile.h"
#include "hal/hal_mode.h"
#include "hal/motion_slot.h"

namespace qelvo {

// A scenario file path, read once when the service object is made. Its "mode": "platform"
// selects platform mode as kHalModeProperty does.
inline constexpr const char* kScenarioProperty = "persist.qelvo.sensor.scenario";

// A device profile, a shipped name or a path, read once when the service object is made. A
// profile that loads makes the service serve it (HalMode::kProfile).
inline constexpr const char* kProfileProperty = "persist.qelvo.sensor.profile";

struct DeviceStart {
    uint32_t seed = 0;    // the device's own seed
    DeviceParams params;  // its hand-held model's parameters, usually draw_device_params(seed)
    HalMode mode = HalMode::kDefault;
    std::unique_ptr<MotionSource> source;  // null: the hand-held model
    SourceInfo info;                       // describes `source` when there is one
    // The device profile served; null: the described device. A profile implies mode kProfile.
    std::shared_ptr<const profile::DeviceProfile> profile;
};

// Loads the profile `name_or_path` stands for (a shipped name, else a path) into `start`, which
// then serves it (mode kProfile). A profile that does not load leaves `start` as it was and
// writes one line to standard error naming the file, line and key. True when it loaded.
bool select_profile(DeviceStart& start, std::string_view name_or_path);

// The seed from derive_seed() with its parameters, the mode from kHalModeProperty, the scenario
// file named by kScenarioProperty (whose "mode": "platform" selects platform mode), and the
// profile named by kProfileProperty (select_profile). A scenario with faults plays only when a
// profile is served; otherwise it is dropped, as if unset, with one line on standard error. A
// file that cannot be loaded leaves the hand-held model (a scenario) or the described device (a
// profile), with one line on standard error. Throws as derive_seed() does.
DeviceStart read_device_start();

}  // namespace qelvo
