/*
 * Reads the mode property. Only the exact value "platform" selects platform mode, and the profile
 * mode never comes from here.
 */
#include "hal/hal_mode.h"

#include <sys/system_properties.h>

#include <cstring>

namespace qelvo {

HalMode read_hal_mode() {
    char value[PROP_VALUE_MAX] = {};
    if (__system_property_get(kHalModeProperty, value) > 0 && std::strcmp(value, "platform") == 0) {
        return HalMode::kPlatform;
    }
    return HalMode::kDefault;
}

}  // namespace qelvo
