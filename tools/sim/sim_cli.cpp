#include "tools/sim/sim_cli.h"

#include <exception>
#include <memory>

#include "engine/device_params.h"
#include "engine/motion_model.h"
#include "engine/motion_source.h"
#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_source.h"
#include "tools/sim/sim_options.h"
#include "tools/sim/sim_output.h"

namespace qelvo::sim {

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<uint32_t()>& derive) {
    auto parsed = parse_options(args);
    if (!parsed) {
        err << "qelvo-sim: " << parsed.error().message << '\n';
        return 2;
    }
    const Options& options = *parsed;
    if (options.version) {
        out << "qelvo-sim " QELVO_VERSION "\n";
        return out ? 0 : 1;
    }
    if (options.help) {
        out << usage_text();
        return out ? 0 : 1;
    }

    std::shared_ptr<const scenario::Scenario> scenario;
    if (options.scenario_path) {
        auto loaded = scenario::load_scenario_file(*options.scenario_path);
        if (!loaded) {
            err << "qelvo-sim: --scenario: " << loaded.error().message << '\n';
            return 2;
        }
        scenario = std::move(loaded).value();
    }

    // A scenario that names its seed uses it as is; nothing is derived then.
    uint32_t seed = 0;
    if (scenario && scenario->seed) {
        seed = *scenario->seed;
    } else if (options.seed) {
        seed = *options.seed;
    } else {
        try {
            seed = derive();
        } catch (const std::exception& e) {
            err << "qelvo-sim: cannot derive a seed: " << e.what() << '\n';
            return 1;
        }
    }

    // The same source classes the pump samples, so the floats are the service's.
    std::unique_ptr<MotionSource> source;
    if (scenario) {
        source = std::make_unique<scenario::ScenarioSource>(scenario, seed);
    } else {
        source = std::make_unique<HandheldSource>(seed);
    }
    out << format_head(options.format, seed, draw_device_params(seed));
    for (const double t : options.times) {
        out << format_sample(options.format, t, source->sample(t));
        if (!out) break;
    }
    out.flush();
    if (!out) {
        err << "qelvo-sim: cannot write the output\n";
        return 1;
    }
    return 0;
}

}  // namespace qelvo::sim
