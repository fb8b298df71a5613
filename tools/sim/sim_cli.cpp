/*
 * Runs one qelvo-sim invocation from already-split arguments. Version, help and --verify are
 * answered before anything is loaded. Otherwise it loads an optional scenario, then a device
 * profile (from --profile or named by the scenario), and checks the --rate overrides against that
 * profile's sensors. It then picks a seed and builds one motion source. It writes a head and one
 * record per requested time: either every profile sensor's reading, with the scenario's faults
 * applied, or the plain motion sample. Bad arguments give status 2; a seed or write failure gives
 * 1.
 */
#include "tools/sim/sim_cli.h"

#include <exception>
#include <memory>
#include <optional>

#include "engine/device_params.h"
#include "engine/motion_model.h"
#include "engine/motion_source.h"
#include "engine/profile/profile_file.h"
#include "engine/profile/profile_sampler.h"
#include "engine/scenario/scenario_file.h"
#include "engine/scenario/scenario_source.h"
#include "tools/sim/sim_faults.h"
#include "tools/sim/sim_options.h"
#include "tools/sim/sim_output.h"
#include "tools/sim/sim_profile_output.h"
#include "tools/sim/sim_verify.h"

namespace qelvo::sim {
namespace {

// Each sensor's rate: its fastest, or the one --rate gives (off: 0); a refusal names the sensor.
Result<std::vector<double>> profile_rates(const profile::DeviceProfile& p, const Options& options) {
    // Continuous sensors default to their fastest rate, for example 1e6 / 5000 µs = 200 Hz.
    // Sensors of other reporting modes stay at 0.
    std::vector<double> rates(p.sensors.size(), 0.0);
    for (size_t i = 0; i < p.sensors.size(); ++i) {
        const auto& s = p.sensors[i];
        if (s.reporting_mode == profile::ReportingMode::continuous) rates[i] = 1e6 / s.min_delay_us;
    }
    // Overrides apply in the order given, so a handle repeated in --rate takes its last rate. The
    // linear search matches the first sensor with that handle.
    for (const auto& [handle, hz] : options.rates) {
        size_t i = 0;
        while (i < p.sensors.size() && p.sensors[i].handle != handle) ++i;
        if (i == p.sensors.size()) {
            return Error{"--rate: the profile has no sensor " + std::to_string(handle)};
        }
        const auto& s = p.sensors[i];
        if (s.reporting_mode != profile::ReportingMode::continuous) {
            return Error{"--rate: sensor " + std::to_string(handle) + " is not continuous"};
        }
        if (hz == 0.0) {  // "off": it draws nothing
            rates[i] = 0.0;
            continue;
        }
        const double fastest = 1e6 / s.min_delay_us, slowest = 1e6 / s.max_delay_us;
        // The relative slack of 1e-9 lets a rate typed at the exact limit pass, even though 1e6 /
        // delay is rounded. For example, a 3000 µs minimum delay gives 333.333… Hz, and typing
        // 333.3333333334 is still accepted.
        if (hz > fastest * (1 + 1e-9) || hz < slowest * (1 - 1e-9)) {
            return Error{"--rate: sensor " + std::to_string(handle) + " takes " +
                         std::to_string(slowest) + " to " + std::to_string(fastest) + " Hz"};
        }
        rates[i] = hz;
    }
    return rates;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<uint32_t()>& derive) {
    // Parse refusals carry their own message and all exit with 2.
    auto parsed = parse_options(args);
    if (!parsed) {
        err << "qelvo-sim: " << parsed.error().message << '\n';
        return 2;
    }
    const Options& options = *parsed;
    if (options.version) {
        out << "qelvo-sim " QELVO_VERSION "\n";
        // The status reflects whether the version line was actually written.
        return out ? 0 : 1;
    }
    if (options.help) {
        out << usage_text();
        return out ? 0 : 1;
    }

    // --verify is exclusive (parse_options refuses anything beside it), so its status is
    // verify_record's alone.
    if (options.verify_path) return verify_record(*options.verify_path, out, err);

    std::shared_ptr<const scenario::Scenario> scenario;
    if (options.scenario_path) {
        auto loaded = scenario::load_scenario_file(*options.scenario_path);
        if (!loaded) {
            err << "qelvo-sim: --scenario: " << loaded.error().message << '\n';
            return 2;
        }
        scenario = std::move(loaded).value();
    }

    std::optional<profile::DeviceProfile> device;
    std::vector<double> rates;
    // --profile, else the one the scenario names.
    const std::string* profile_name = options.profile ? &*options.profile : nullptr;
    // --profile wins over the scenario's profile. An empty "profile" in the scenario counts as
    // naming none.
    if (!profile_name && scenario && !scenario->profile.empty()) profile_name = &scenario->profile;
    if (profile_name) {
        auto loaded = profile::load_profile(*profile_name, profile::shipped_profile_folder());
        if (!loaded) {
            err << "qelvo-sim: " << (options.profile ? "--profile: " : "the scenario's profile: ")
                << loaded.error().message << '\n';
            return 2;
        }
        device = std::move(loaded).value();
        // Rates can only be checked here, once the profile's sensors are known, so --rate errors
        // also exit with 2.
        auto r = profile_rates(*device, options);
        if (!r) {
            err << "qelvo-sim: " << r.error().message << '\n';
            return 2;
        }
        rates = std::move(r).value();
    }

    // A scenario that names its seed uses it as is; nothing is derived then.
    uint32_t seed = 0;
    // Order of precedence: the scenario's seed, then --seed, then derive. derive is called only in
    // the last case, so a throwing derive matters only without either.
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
        // The scenario is shared with the source through the shared_ptr, so it outlives this
        // branch.
        source = std::make_unique<scenario::ScenarioSource>(scenario, seed);
    } else {
        source = std::make_unique<HandheldSource>(seed);
    }
    if (device) {
        const profile::ProfileSampler sampler(*device, seed, rates);
        const std::span<const scenario::Fault> faults =
            scenario ? std::span<const scenario::Fault>(scenario->faults)
                     : std::span<const scenario::Fault>();
        const std::vector<ProfileField> fields = profile_fields(*device, faults);
        std::vector<profile::SensorReading> readings(device->sensors.size());
        // held and marks are left empty when there are no faults, because apply_profile_faults is
        // then never called. Otherwise they get one entry per sensor, as it requires.
        std::vector<profile::SensorReading> held(faults.empty() ? 0 : readings.size());
        std::vector<SampleMark> marks(faults.empty() ? 0 : readings.size());
        out << format_profile_head(options.format, seed, draw_device_params(seed), *device,
                                   source->significant_motion_after(0.0), faults);
        for (const double t : options.times) {
            // The readings buffer is reused for every time and fully refilled by read_profile.
            read_profile(*source, sampler, t, readings);
            if (!faults.empty())
                apply_profile_faults(faults, seed, *source, sampler, t, readings, held, marks);
            out << format_profile_sample(options.format, t, fields, readings, marks);
            // Writing stops at the first stream failure; the failure is reported once, after the
            // flush.
            if (!out) break;
        }
    } else {
        out << format_head(options.format, seed, draw_device_params(seed));
        for (const double t : options.times) {
            out << format_sample(options.format, t, source->sample(t));
            if (!out) break;
        }
    }
    // The flush comes before the check, so an error from buffered data still shows up in the
    // stream state.
    out.flush();
    if (!out) {
        err << "qelvo-sim: cannot write the output\n";
        return 1;
    }
    return 0;
}

}  // namespace qelvo::sim
