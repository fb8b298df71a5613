// Which behaviour the service follows, chosen once when the service object is made.
#pragma once

namespace qelvo {

enum class HalMode {
    // The service's own behaviour: fixed pump cycle, no handle checks (docs/behaviour-notes.md).
    kDefault,
    // The interface's full contract: checked handles, requested rates, data injection, and an
    // idle pump that sleeps.
    kPlatform,
    // A device profile's sensors (DeviceStart::profile) under the platform mode's contract. Never
    // read from kHalModeProperty: a profile implies it.
    kProfile,
};

// The property that selects the mode; only the value "platform" selects kPlatform.
inline constexpr const char* kHalModeProperty = "persist.qelvo.sensor.mode";

// Reads kHalModeProperty: kPlatform when it is "platform", kDefault otherwise (unset included).
HalMode read_hal_mode();

}  // namespace qelvo
