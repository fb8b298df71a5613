/*
 * Turns qelvo-sim's argument words into an Options value or a one-line refusal. CLI11 only splits
 * the words: it recognises help and version and collects each valued option's raw text into a map,
 * refusing repeats. The values are then checked by hand in a fixed order. --verify must stand
 * alone, then come seed, scenario, profile, rate (which needs --profile), format, and finally the
 * times. The times are either an explicit comma list or a from/to/step range expanded into a list.
 * The two strict helpers, parse_u32 and parse_seconds, accept only a whole string, so trailing
 * text is always a refusal.
 */
#include "tools/sim/sim_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <system_error>

namespace qelvo::sim {
namespace {

bool parse_u32(std::string_view s, uint32_t& out) {
    // The explicit digit test refuses "+5", " 5" and "-1". An overflow such as "4294967296" makes
    // from_chars report result_out_of_range and is refused too.
    if (s.empty() || s.front() < '0' || s.front() > '9') return false;  // no sign, no blanks
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parse_seconds(std::string_view s, double& out) {
    // from_chars does accept a leading minus, "inf" and "nan". isfinite refuses the latter two;
    // callers refuse negatives. A value like "1e400" is out of range and refused.
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

std::string in_quotes(std::string_view s) {
    // Appended piece by piece: "'" + std::string + "'" trips g++ 12's -Wrestrict at -O3.
    std::string q;
    q.reserve(s.size() + 2);
    q += '\'';
    q += s;
    q += '\'';
    return q;
}

Error bad_time(const std::string& option, std::string_view value) {
    // The message names the option actually given (--times, --from, --to or --step) and quotes its
    // text verbatim.
    return {option + ": " + in_quotes(value) + " is not a time in seconds from 0 to 1e15"};
}

Result<std::vector<double>> parse_time_list(std::string_view list) {
    std::vector<double> times;
    while (true) {
        const size_t comma = list.find(',');
        // An empty item, as in "1,,2" or a trailing "1,", fails parse_seconds, so each comma must
        // separate two numbers.
        const std::string_view item = list.substr(0, comma);
        double t = 0;
        if (!parse_seconds(item, t) || t < 0 || t > kMaxTime) return bad_time("--times", item);
        // Order and duplicates are kept as given. For example, "0.5,0,0.5" yields three times, in
        // that order.
        times.push_back(t);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return times;
}

// "HANDLE=HZ,HANDLE=HZ": handles as whole numbers, rates positive and finite, or "off" (kept as
// a rate of 0). Whether the
// profile has such a sensor, and offers that rate, is checked once the profile is read.
Result<std::vector<std::pair<int32_t, double>>> parse_rate_list(std::string_view list) {
    std::vector<std::pair<int32_t, double>> rates;
    while (true) {
        const size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const size_t eq = item.find('=');
        uint32_t handle = 0;
        double hz = 0;
        // "off" is recognised before any numeric parse and leaves hz at 0, which profile_rates
        // reads as "draws nothing". A typed "5=0" is refused by the `hz > 0` test instead.
        const bool off = eq != std::string_view::npos && item.substr(eq + 1) == "off";
        // Handles above INT32_MAX are refused, so the cast to int32_t below keeps the number. "=5"
        // fails because the handle part is empty.
        if (eq == std::string_view::npos || !parse_u32(item.substr(0, eq), handle) ||
            handle > 2147483647u ||
            (!off && (!parse_seconds(item.substr(eq + 1), hz) || !(hz > 0)))) {
            return Error{"--rate: " + in_quotes(item) + " is not HANDLE=HZ (a rate above 0)"};
        }
        rates.emplace_back(static_cast<int32_t>(handle), hz);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return rates;
}

}  // namespace

Result<Options> parse_options(const std::vector<std::string>& args) {
    Options options;
    // The callback's emplace refuses a second value for the same option. It throws
    // ValidationError, which surfaces as a parse error below.
    std::map<std::string, std::string> values;  // option -> value, each given at most once
    // Every listed option takes one string value. Validation happens after parsing, never inside
    // CLI11.
    static const char* const kValued[] = {"--seed",     "--times",   "--from", "--to", "--step",
                                          "--format",   "--scenario", "--profile", "--rate",
                                          "--verify"};

    // CLI11 reads the words (--name value and --name=value, -h/--help, --version); the values
    // are checked below, so each message names its option in the program's own terms.
    CLI::App app{"qelvo-sim", "qelvo-sim"};
    app.set_help_flag("-h,--help");
    app.set_version_flag("--version", "qelvo-sim " QELVO_VERSION);
    for (const char* name : kValued) {
        // The name is captured as the pointer to its string literal. values is captured by
        // reference and lives until parse_options returns.
        app.add_option_function<std::string>(name, [&values, name](const std::string& value) {
            if (!values.emplace(name, value).second) {
                throw CLI::ValidationError(name, "given twice");
            }
        })->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them reversed
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        options.help = true;
        return options;
    } catch (const CLI::CallForVersion&) {
        options.version = true;
        return options;
    } catch (const CLI::ParseError& e) {
        // Unknown options, missing values and repeats all land here as CLI11's own message plus
        // the hint.
        return Error{std::string(e.what()) + " (see --help)"};
    }

    if (auto it = values.find("--verify"); it != values.end()) {
        // Everything comes from the record's header: nothing else may be given.
        if (it->second.empty()) return Error{"--verify: needs a record file"};
        // Any other option counts, even one given with an empty value.
        if (values.size() > 1) return Error{"--verify: takes no other option"};
        options.verify_path = it->second;
        return options;
    }

    if (auto it = values.find("--seed"); it != values.end()) {
        uint32_t seed = 0;
        if (!parse_u32(it->second, seed)) {
            return Error{"--seed: " + in_quotes(it->second) +
                         " is not a whole number from 0 to 4294967295"};
        }
        options.seed = seed;
    }

    if (auto it = values.find("--scenario"); it != values.end()) {
        if (it->second.empty()) return Error{"--scenario: needs a file"};
        options.scenario_path = it->second;
    }

    if (auto it = values.find("--profile"); it != values.end()) {
        if (it->second.empty()) return Error{"--profile: needs a name or a file"};
        options.profile = it->second;
    }

    if (auto it = values.find("--rate"); it != values.end()) {
        // Only an explicit --profile satisfies this; a profile named inside a scenario does not.
        if (!options.profile) return Error{"--rate: needs --profile"};
        auto rates = parse_rate_list(it->second);
        if (!rates) return rates.error();
        options.rates = std::move(rates).value();
    }

    if (auto it = values.find("--format"); it != values.end()) {
        // Without --format, the default from Options (csv) stands. Matching is exact and
        // case-sensitive.
        if (it->second == "csv") {
            options.format = Format::csv;
        } else if (it->second == "jsonl") {
            options.format = Format::jsonl;
        } else {
            return Error{"--format: " + in_quotes(it->second) + " is not csv or jsonl"};
        }
    }

    const bool has_list = values.count("--times") != 0;
    const bool has_range =
        values.count("--from") != 0 || values.count("--to") != 0 || values.count("--step") != 0;
    // Giving even one of --from/--to/--step together with --times is refused.
    if (has_list && has_range) {
        return Error{"--times: cannot be combined with --from/--to/--step"};
    }
    if (has_list) {
        auto parsed = parse_time_list(values["--times"]);
        if (!parsed) return parsed.error();
        options.times = std::move(parsed).value();
        // A list skips all range checks below; its items were already checked item by item.
        return options;
    }
    if (!has_range) return Error{"--times: missing (or give --from, --to and --step)"};

    double range[3] = {};
    const char* const kRange[] = {"--from", "--to", "--step"};
    for (int k = 0; k < 3; ++k) {
        // All three are required. The first one missing, in from, to, step order, is the one
        // named.
        auto it = values.find(kRange[k]);
        if (it == values.end()) return Error{std::string(kRange[k]) + ": missing"};
        if (!parse_seconds(it->second, range[k]) || range[k] < 0 || range[k] > kMaxTime) {
            return bad_time(kRange[k], it->second);
        }
    }
    const auto [from, to, step] = range;
    if (to < from) return Error{"--to: must not be below --from"};
    if (step <= 0) return Error{"--step: must be greater than 0"};
    // Each time is from + i * step (no running sum, so no drift); a hair of slack keeps `to`
    // when the division lands just below a whole number.
    const double last = std::floor((to - from) / step * (1 + 1e-12));
    // Refusing last ≥ 1e7 caps the expansion at 10,000,000 times (indices 0 to 9,999,999). It also
    // keeps the cast to uint64_t below in range.
    if (last >= static_cast<double>(kMaxRangeTimes)) {
        return Error{"--step: gives more than " + std::to_string(kMaxRangeTimes) + " times"};
    }
    const auto count = static_cast<uint64_t>(last) + 1;
    options.times.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        // The clamp to `to` catches products that overshoot. In the example above, 3 * 0.1 is
        // 0.30000000000000004, which prints as 0.3.
        options.times.push_back(std::min(from + static_cast<double>(i) * step, to));
    }
    return options;
}

const char* usage_text() {
    return R"(Usage: qelvo-sim [--seed N] [--scenario FILE] [--profile NAME|FILE [--rate H=HZ,...]]
                 (--times T1,T2,... | --from A --to B --step S) [--format csv|jsonl]
       qelvo-sim --verify RECORD

Prints the simulated device's parameters and its eight sensor values at the given times,
computed offline by the same model the sensors service streams from.

  --seed N         device seed, 0 to 4294967295. Without it a seed is derived as the
                   service does (steady clock, property persist.qelvo.sensor.seed read
                   from the file named by QELVO_PROPERTIES, else /dev/urandom) and printed.
  --scenario FILE  the values of that scenario (docs/scenarios.md) instead of the
                   hand-held model, noise included. Its own seed wins over --seed;
                   replay segments read their traces relative to FILE's folder. At
                   t = max(0, (a recorded cycle's first event timestamp - pump_start_ns
                   - source_offset_ns) / 1e9)
                   the floats are those the service streamed, bit for bit.
  --profile P      every sensor of device profile P (docs/profiles.md): a shipped
                   name (phone, foldable) or a file. The values carry the profile's
                   error models; columns are named after each sensor's type (with
                   _h<handle> when a type is declared twice), and the head gains
                   '# profile=NAME' and when significant motion fires (a scenario's
                   walk), '# significant_motion_s=T' or 'none'. Without it, the
                   profile a scenario names ("profile"), if any. With a scenario,
                   pressure, hinge and proximity follow its world and the step
                   counter its steps since t = 0.
  --rate LIST      with --profile: the rate each sensor is sampled at, as
                   HANDLE=HZ,... within the sensor's range, or HANDLE=off for a
                   sensor that is off (its part draws at its twin's rate alone, as
                   the service's does); by default each continuous sensor's
                   fastest. Only the noise depends on it.
  --times LIST     comma-separated times in seconds since the pump began, 0 to 1e15,
                   printed in the order given. Each reads back exactly: a time printed
                   with %.17g (or the shortest round-trip form) names the same double.
  --from A --to B --step S
                   the times A, A+S, A+2S, ... up to B (at most 10000000 of them).
  --format csv     (default) comment lines '# seed=N' and '# <param>=<value>', a header
                   row, then one row per time.
  --format jsonl   first line {"seed": N, "params": {...}} with every parameter under its
                   own name, then one line per time:
                   {"t": T, "accel": [x,y,z], "gravity": [x,y,z], "linear_accel": [x,y,z],
                    "gyro": [x,y,z], "mag": [x,y,z], "quat": [x,y,z,w], "light_lux": v}
  --verify RECORD  recompute every event of a record file (qelvo-sensorctl record)
                   from its header alone (seed, scenario or, for a pose or
                   gesture, recipe, pump_start_ns, source_offset_ns, mode,
                   profile, active) and compare each value
                   bit for bit. t: in the default mode the cycle's first event's
                   (the hand-held model's: the instant within 20 ms before it
                   that gives the cycle's values), in the platform and profile
                   modes the event's own timestamp (docs/scenarios.md "Time"). Prints one line 'verify: N events
                   checked, M values compared, D differ, S skipped' (meta,
                   additional info and step events are skipped), then the first
                   differences (handle, timestamp, value index, got, want). Exits
                   0 when none differ, 1 when some do, 2 when the record cannot be
                   verified, saying why: an older header, a source with neither
                   scenario nor valid recipe, a replay trace not found
                   beside the record, a profile record without "active".
                   Takes no other option.
  --help, -h       this text.
  --version        the version.

Options also take the form --name=value. Floats have 9 significant digits, so each reads
back as the exact single-precision value. Units: m/s^2, rad/s, microtesla, lux; t in seconds.

Exit status (without --verify): 0 on success, 2 for a bad argument (one line on standard error naming it;
an unreadable or refused scenario names the file, line and field), 1 when the seed cannot
be derived or the output cannot be written.
)";
}

}  // namespace qelvo::sim
