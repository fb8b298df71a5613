// Motion sources of QelvoSensors: the hand-over to the pump, what is described, and the
// scenario a device image configures at start.
#include <sys/system_properties.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_source.h"
#include "hal/qelvo_sensors.h"
#include "hal/startup_scenario.h"

namespace qelvo {

void QelvoSensors::install_source(std::unique_ptr<MotionSource> source, SourceInfo described) {
    install(std::move(source), true, std::move(described));
}

void QelvoSensors::install_handheld() {
    SourceInfo described;
    described.name = "handheld";
    described.seed = device_seed;
    install(std::make_unique<HandheldSource>(device_seed, params), false, std::move(described));
}

void QelvoSensors::install(std::unique_ptr<MotionSource> source, bool timed_by_first,
                           SourceInfo described) {
    // Freed after the lock is released, on this thread: a source the pump replaced, and one it
    // never took.
    std::unique_ptr<MotionSource> replaced;
    std::unique_ptr<MotionSource> untaken;
    SourceInfo old_info;
    {
        std::lock_guard<std::mutex> slot(slot_mutex);
        replaced = std::move(outgoing_source);
        untaken = std::move(incoming_source);
        incoming_source = std::move(source);
        incoming_timed_by_first_event = timed_by_first;
        old_info = std::exchange(info, std::move(described));
    }
}

QelvoSensors::SourceInfo QelvoSensors::source_info() const {
    std::lock_guard<std::mutex> slot(slot_mutex);
    return info;
}

int64_t QelvoSensors::pump_clock_now() const {
    return hal_mode == HalMode::kPlatform ? clocks.boottime_ns() : clocks.monotonic_ns();
}

QelvoSensors::Startup QelvoSensors::startup_from_properties() {
    Startup startup;
    startup.seed = derive_seed();
    startup.mode = read_hal_mode();
    char path[PROP_VALUE_MAX] = {};
    if (__system_property_get(kScenarioProperty, path) <= 0) return startup;
    // The device image owns this file, so its replay segments may name traces beside it.
    auto loaded = scenario::load_scenario_file(path);
    if (const auto* error = std::get_if<scenario::ScenarioError>(&loaded)) {
        std::fprintf(stderr, "qelvo-sensors-service: %s: %s; playing the hand-held model\n", path,
                     error->message.c_str());
        return startup;
    }
    auto scenario = std::get<std::shared_ptr<const scenario::Scenario>>(std::move(loaded));
    if (scenario->mode == scenario::ScenarioMode::platform) startup.mode = HalMode::kPlatform;
    const uint32_t seed = scenario->seed.value_or(startup.seed);
    startup.info.name = "scenario:" + (scenario->name.empty()
                                           ? std::filesystem::path(path).stem().string()
                                           : scenario->name);
    startup.info.seed = seed;
    startup.info.scenario = scenario;
    // The document as JSON text: the file parsed again, which cannot fail after the load.
    auto text = scenario::read_bounded_file(path);
    if (const auto* file = std::get_if<scenario::FileText>(&text)) {
        auto doc = nlohmann::json::parse(file->text, nullptr, false);
        if (!doc.is_discarded()) startup.info.document = doc.dump();
    }
    startup.source = std::make_unique<scenario::ScenarioSource>(std::move(scenario), seed);
    return startup;
}

}  // namespace qelvo
