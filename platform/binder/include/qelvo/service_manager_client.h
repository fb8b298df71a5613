// Service-manager calls that the NDK does not publish, for qelvo-service and tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qelvo {

// The registered instance names, sorted; nullopt when the manager cannot be reached.
std::optional<std::vector<std::string>> list_services();

}  // namespace qelvo
