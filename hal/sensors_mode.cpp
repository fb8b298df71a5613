/*
 * Picks the mode implementation for a requested HalMode and builds describe's JSON entry for one
 * active sensor as a three-key object.
 */
#include "hal/sensors_mode.h"

#include "hal/internal/default_mode.h"
#include "hal/internal/platform_mode.h"
#include "hal/internal/profile_mode.h"

#include <nlohmann/json.hpp>

namespace qelvo {

nlohmann::json active_entry(int32_t handle, int64_t period_ns, int64_t latency_ns) {
    return {{"handle", handle}, {"period_ns", period_ns}, {"latency_ns", latency_ns}};
}

std::unique_ptr<SensorsMode> make_sensors_mode(HalMode mode, ModeParts parts) {
    switch (mode) {
        case HalMode::kPlatform:
            return std::make_unique<PlatformMode>(parts);
        case HalMode::kProfile:
            // Without a profile there is no suite to serve: the described device's contract.
            if (parts.profile == nullptr) return std::make_unique<PlatformMode>(parts);
            return std::make_unique<ProfileMode>(parts);
        // kDefault, like any value outside the listed cases, leaves the switch and gets
        // DefaultMode.
        case HalMode::kDefault:
            break;
    }
    return std::make_unique<DefaultMode>(parts);
}

}  // namespace qelvo
