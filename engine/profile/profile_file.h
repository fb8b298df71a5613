// Profiles by name or path: a shipped name ("phone", "foldable") is looked up in a folder of
// profiles as NAME.json; anything else is read as a path. Files are read as scenario files are
// (scenario_file.h: a regular file, opened without blocking, at most kMaxProfileBytes).
#pragma once

#include <string>
#include <string_view>

#include "engine/profile/device_profile.h"
#include "engine/result.h"

namespace qelvo::profile {

// The folder of the shipped profiles: on a device /vendor/etc/qelvo/profiles; on a host the source
// tree's etc/profiles while it exists (QELVO_PROFILE_DIR), else, once installed,
// share/qelvo-sensors/profiles beside the running program's bin/. Any thread.
std::string shipped_profile_folder();

// The file `name_or_path` stands for: `folder`/NAME.json for a name (letters, digits, '-' and
// '_', 1 to 64 of them, not ending in ".json"), else `name_or_path` itself.
std::string profile_path(std::string_view name_or_path, std::string_view folder);

// The profile `name_or_path` stands for, read and parsed. A refusal starts with the file's path
// ("PATH: line 4, sensors[0].handle: ..."); an empty `name_or_path` is refused.
Result<DeviceProfile> load_profile(std::string_view name_or_path, std::string_view folder);

}  // namespace qelvo::profile
