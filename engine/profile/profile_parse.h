// Reading a device profile document (JSON; the format is in docs/profiles.md).
//
// A refusal is one message that names the place, as the scenario parser's do: "line L, FIELD:
// WHAT", FIELD being the path of the offending value (sensors[3].min_delay_us). Nothing is
// thrown; input of any content or size is handled (larger than kMaxProfileBytes is refused
// unread). Any thread.
#pragma once

#include <string_view>

#include "engine/profile/device_profile.h"
#include "engine/result.h"

namespace qelvo::profile {

Result<DeviceProfile> parse_profile(std::string_view text);

}  // namespace qelvo::profile
