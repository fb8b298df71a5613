#include "tools/sim/sim_cli.h"

#include <exception>
#include <variant>

#include "engine/device_params.h"
#include "engine/motion_model.h"
#include "tools/sim/sim_options.h"
#include "tools/sim/sim_output.h"

namespace qelvo::sim {

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<uint32_t()>& derive) {
    auto parsed = parse_options(args);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        err << "qelvo-sim: " << error->message << '\n';
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.version) {
        out << "qelvo-sim " QELVO_VERSION "\n";
        return out ? 0 : 1;
    }
    if (options.help) {
        out << usage_text();
        return out ? 0 : 1;
    }

    uint32_t seed = 0;
    if (options.seed) {
        seed = *options.seed;
    } else {
        try {
            seed = derive();
        } catch (const std::exception& e) {
            err << "qelvo-sim: cannot derive a seed: " << e.what() << '\n';
            return 1;
        }
    }

    const DeviceParams params = draw_device_params(seed);
    out << format_head(options.format, seed, params);
    for (const double t : options.times) {
        out << format_sample(options.format, t, compute_motion_sample(params, t));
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
