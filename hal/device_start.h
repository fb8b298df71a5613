// What a service object starts with: the device's seed and parameters, its mode, and the motion
// it plays first. read_device_start() is the one place these are read from the device's
// properties and its scenario file.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/device_params.h"
#include "engine/motion_source.h"
#include "hal/hal_mode.h"
#include "hal/motion_slot.h"

namespace qelvo {

// A scenario file path, read once when the service object is made. Its "mode": "platform"
// selects platform mode as kHalModeProperty does.
inline constexpr const char* kScenarioProperty = "persist.qelvo.sensor.scenario";

struct DeviceStart {
    uint32_t seed = 0;    // the device's own seed
    DeviceParams params;  // its hand-held model's parameters, usually draw_device_params(seed)
    HalMode mode = HalMode::kDefault;
    std::unique_ptr<MotionSource> source;  // null: the hand-held model
    SourceInfo info;                       // describes `source` when there is one
};

// The seed from derive_seed() with its parameters, the mode from kHalModeProperty, and the
// scenario file named by kScenarioProperty (whose "mode": "platform" selects platform mode). A
// file that cannot be loaded leaves the hand-held model, with one line on standard error.
// Throws as derive_seed() does.
DeviceStart read_device_start();

}  // namespace qelvo
