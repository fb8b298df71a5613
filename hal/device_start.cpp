#include "hal/device_start.h"

#include <sys/system_properties.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_source.h"

namespace qelvo {

DeviceStart read_device_start() {
    DeviceStart start;
    start.seed = derive_seed();
    start.params = draw_device_params(start.seed);
    start.mode = read_hal_mode();
    char path[PROP_VALUE_MAX] = {};
    if (__system_property_get(kScenarioProperty, path) <= 0) return start;
    // The device image owns this file, so its replay segments may name traces beside it.
    auto loaded = scenario::load_scenario_file(path);
    if (const auto* error = std::get_if<scenario::ScenarioError>(&loaded)) {
        std::fprintf(stderr, "qelvo-sensors-service: %s: %s; playing the hand-held model\n", path,
                     error->message.c_str());
        return start;
    }
    auto scenario = std::get<std::shared_ptr<const scenario::Scenario>>(std::move(loaded));
    if (scenario->mode == scenario::ScenarioMode::platform) start.mode = HalMode::kPlatform;
    const uint32_t seed = scenario->seed.value_or(start.seed);
    start.info.name =
        "scenario:" +
        (scenario->name.empty() ? std::filesystem::path(path).stem().string() : scenario->name);
    start.info.seed = seed;
    start.info.scenario = scenario;
    // The document as JSON text: the file parsed again, which cannot fail after the load.
    auto text = scenario::read_bounded_file(path);
    if (const auto* file = std::get_if<scenario::FileText>(&text)) {
        auto doc = nlohmann::json::parse(file->text, nullptr, false);
        if (!doc.is_discarded()) start.info.document = doc.dump();
    }
    start.source = std::make_unique<scenario::ScenarioSource>(std::move(scenario), seed);
    return start;
}

}  // namespace qelvo
