#include "hal/device_start.h"

#include <sys/system_properties.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "engine/profile/profile_file.h"
#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_source.h"

namespace qelvo {
namespace {

void read_scenario(DeviceStart& start) {
    char path[PROP_VALUE_MAX] = {};
    if (__system_property_get(kScenarioProperty, path) <= 0) return;
    // The device image owns this file, so its replay segments may name traces beside it.
    auto loaded = scenario::load_scenario_file(path);
    if (!loaded) {
        std::fprintf(stderr, "qelvo-sensors-service: %s; playing the hand-held model\n",
                     loaded.error().message.c_str());
        return;
    }
    if (loaded.value()->mode == scenario::ScenarioMode::platform) start.mode = HalMode::kPlatform;
    start.info = scenario_info(std::move(loaded).value(), start.seed,
                               std::filesystem::path(path).stem().string());
    start.source = std::make_unique<scenario::ScenarioSource>(start.info.scenario, start.info.seed);
}

// A scenario with faults plays only where they apply, in profile mode; elsewhere the device
// starts as if it had no scenario (in `mode`), with one line.
void refuse_unserved_faults(DeviceStart& start, HalMode mode) {
    if (start.mode == HalMode::kProfile || start.info.scenario == nullptr ||
        start.info.scenario->faults.empty()) {
        return;
    }
    char path[PROP_VALUE_MAX] = {};
    (void)__system_property_get(kScenarioProperty, path);
    std::fprintf(stderr,
                 "qelvo-sensors-service: %s: faults: the service applies fault schedules in "
                 "profile mode only; playing the hand-held model\n",
                 path);
    start.mode = mode;
    start.source.reset();
    start.info = SourceInfo{};
}

}  // namespace

bool select_profile(DeviceStart& start, std::string_view name_or_path) {
    auto loaded = profile::load_profile(name_or_path, profile::shipped_profile_folder());
    if (!loaded) {
        std::fprintf(stderr, "qelvo-sensors-service: %s; serving the described device\n",
                     loaded.error().message.c_str());
        return false;
    }
    start.profile = std::make_shared<const profile::DeviceProfile>(std::move(loaded).value());
    start.mode = HalMode::kProfile;
    return true;
}

DeviceStart read_device_start() {
    DeviceStart start;
    start.seed = derive_seed();
    start.params = draw_device_params(start.seed);
    start.mode = read_hal_mode();
    const HalMode mode_before = start.mode;
    read_scenario(start);
    char name[PROP_VALUE_MAX] = {};
    if (__system_property_get(kProfileProperty, name) > 0) {
        (void)select_profile(start, name);
    } else if (start.info.scenario != nullptr && !start.info.scenario->profile.empty()) {
        // The scenario read at start names the profile it is written for: a shipped name, or a
        // path, which the device image owns like the scenario (relative to its folder).
        const std::string& wanted = start.info.scenario->profile;
        const bool is_name = profile::profile_path(wanted, "") != wanted;
        std::filesystem::path path(wanted);
        char scenario_path[PROP_VALUE_MAX] = {};
        if (!is_name && path.is_relative() &&
            __system_property_get(kScenarioProperty, scenario_path) > 0) {
            path = std::filesystem::path(scenario_path).parent_path() / path;
        }
        (void)select_profile(start, is_name ? wanted : path.string());
    }
    refuse_unserved_faults(start, mode_before);
    return start;
}

}  // namespace qelvo
