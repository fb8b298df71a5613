/*
 * Builds the qelvo-sensorctl command line on CLI11. register_program adds the global --wait and
 * one subcommand per command, and each option reads its text through a callback that validates it
 * and writes into the shared Options. Each subcommand's own callback records which command was
 * chosen, so Options must outlive the parse. main and parse_options both register the program,
 * rewrite words like "-.5" with number_words and give CLI11 the words in reverse order;
 * parse_options reports failures as an Error instead of exiting.
 */
#include "tools/sensorctl/sensorctl_options.h"

#include <algorithm>
#include <functional>

#include "engine/scenario/gestures.h"
#include "qelvo/cli.h"
#include "tools/client/number_text.h"

namespace qelvo::sensorctl {

using namespace ::qelvo::client;  // qelvo-sensorctl is written over the tools' client library

namespace {

// Seconds: finite, not negative, at most kMaxSeconds.
std::optional<double> parse_seconds(const std::string& text) {
    return parse_finite(text, 0.0, kMaxSeconds);
}

// Handles like 1,4,8 (at most kMaxSensorArgs), or "all" (empty: the service's whole list).
std::optional<std::vector<int32_t>> parse_sensors(const std::string& text) {
    // "all" gives an empty list, which chosen_handles reads as every listed sensor and wait-active
    // refuses.
    if (text == "all") return std::vector<int32_t>{};
    std::vector<int32_t> out;
    size_t start = 0;
    // Splits on commas; every piece, including an empty one from "1,,2" or a trailing comma, goes
    // through parse_int32.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const auto handle = parse_int32(text.substr(start, comma - start));
        // The count is checked before each push, so kMaxSensorArgs handles are accepted and one
        // more fails the whole list.
        if (!handle || out.size() >= kMaxSensorArgs) return std::nullopt;
        out.push_back(*handle);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Wraps a value in single quotes for error messages.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A required argument naming a file; an empty name fails at parse time rather than at open.
void add_path(CLI::App& cmd, const std::string& name, std::string& path, const std::string& help) {
    cmd.add_option_function<std::string>(
           name,
           [name, &path](const std::string& value) {
               if (value.empty()) throw CLI::ValidationError(name, "an empty file name");
               path = value;
           },
           help)
        ->required()
        ->type_name("FILE");
}

// --format with the formats `allowed` (by name) for one subcommand.
void add_format(CLI::App& cmd, Options& o, std::vector<std::pair<std::string, Format>> allowed,
                const std::string& help) {
    std::string names;
    // Names joined by '|', such as "table|jsonl", serve as the help's type name and in the error
    // message.
    for (const auto& [name, _] : allowed) names += (names.empty() ? "" : "|") + name;
    cmd.add_option_function<std::string>(
           "--format",
           [&o, allowed, names](const std::string& value) {
               for (const auto& [name, format] : allowed) {
                   if (value == name) {
                       // Only a listed name sets the format; with no --format, o.format keeps the
                       // value Options starts with.
                       o.format = format;
                       return;
                   }
               }
               throw CLI::ValidationError("--format", quoted(value) + " is not " + names);
           },
           help)
        ->type_name(names);
}

void add_seconds(CLI::App& cmd, const std::string& name, std::function<void(double)> set,
                 const std::string& help) {
    cmd.add_option_function<std::string>(
           name,
           [name, set](const std::string& value) {
               // Every seconds option shares this check, so set only ever receives a value
               // parse_seconds accepted.
               const auto seconds = parse_seconds(value);
               if (!seconds) {
                   throw CLI::ValidationError(
                       name, quoted(value) + " is not a number of seconds from 0 to 31622400");
               }
               set(*seconds);
           },
           help)
        ->type_name("SECONDS");
}

// --until-done and its --timeout, for a command that starts a motion.
void add_until_done(CLI::App& cmd, Options& o) {
    CLI::Option* until = cmd.add_flag(
        "--until-done", o.until_done,
        "return once the service reports one play finished (describe's timeline.done, asked "
        "every 50 ms); refused for a motion that never finishes (a loop, an open-ended walk)");
    add_seconds(
        cmd, "--timeout", [&o](double s) { o.timeout_s = s; },
        "with --until-done: give up after this long, exit status 1 (default: the play's "
        "length + 30)");
    // needs makes --timeout without --until-done a parse error.
    cmd.get_option("--timeout")->needs(until);
}

void add_rate(CLI::App& cmd, Options& o) {
    cmd.add_option_function<std::string>(
           "--rate",
           [&o](const std::string& value) {
               // A RateSpec parse failure becomes a CLI11 validation error carrying RateSpec's
               // message.
               Result<RateSpec> rates = RateSpec::parse(value);
               if (!rates) throw CLI::ValidationError("--rate", rates.error().message);
               o.rates = std::move(rates).value();
           },
           "HZ for every sensor, or per handle like 1:100,2:50: batch at that rate before "
           "activate (above 0, at most 100000)")
        ->type_name("HZ|H:HZ,...");
}

void add_latency(CLI::App& cmd, Options& o) {
    cmd.add_option_function<std::string>(
           "--latency",
           [&o](const std::string& value) {
               // As with --rate: a LatencySpec failure becomes a validation error with its
               // message.
               Result<LatencySpec> latencies = LatencySpec::parse(value);
               if (!latencies) throw CLI::ValidationError("--latency", latencies.error().message);
               o.latencies = std::move(latencies).value();
           },
           "MS for every sensor, or per handle like 1:1000,2:500: the maximum report latency "
           "batch asks for (0 streams; above 0 the service may hold events that long; at most "
           "3600000)")
        ->type_name("MS|H:MS,...");
}

void add_no_ack(CLI::App& cmd, Options& o) {
    cmd.add_flag("--no-ack", o.no_ack,
                 "do not acknowledge wake-up events through the wake-lock queue (the service's "
                 "wake lock then releases by its 1 s timeout)");
}

void add_sensors(CLI::App& cmd, Options& o) {
    cmd.add_option_function<std::string>(
           "--sensors",
           [&o](const std::string& value) {
               auto sensors = parse_sensors(value);
               if (!sensors) {
                   throw CLI::ValidationError("--sensors",
                                              quoted(value) +
                                                  " is not handles like 1,4,8 (at most 64) "
                                                  "or all");
               }
               o.sensors = std::move(*sensors);
           },
           "handles like 1,4,8 (at most 64), or all (the default): every sensor the service "
           "lists; a handle the service does not list is refused")
        ->type_name("LIST");
}

}  // namespace

void register_program(CLI::App& app, Options& o) {
    app.description(
        "Drives the sensors HAL (android.hardware.sensors.ISensors/default) as the framework "
        "would, from its own process.");
    app.name("qelvo-sensorctl");
    qelvo::cli::add_version(app, "qelvo-sensorctl");
    app.set_help_all_flag("--help-all", "this text with every command's options");
    app.fallthrough();  // --wait also after the command
    // At most one subcommand; parsing with none succeeds and is caught afterwards as
    // kCommandRequired.
    app.require_subcommand(0, 1);
    add_seconds(
        app, "--wait", [&o](double s) { o.wait_s = s; },
        "wait up to this long for the service to be registered (default 0, at most "
        "31622400)");
    app.footer(
        "Exit status: 0 done; 1 the service is absent, failed or died; 2 a bad argument.\n"
        "Run 'qelvo-sensorctl COMMAND --help' for a command's options.");
    // Every registration shares o, and whichever subcommand is parsed sets o.command from its
    // callback.
    register_list(app, o);
    register_stream(app, o);
    register_flush(app, o);
    register_stats(app, o);
    register_conformance(app, o);
    register_describe(app, o);
    register_scenario(app, o);
    register_pose(app, o);
    register_handheld(app, o);
    register_dynamic(app, o);
    register_gesture(app, o);
    register_record(app, o);
    register_direct(app, o);
    register_wait_active(app, o);
}

void register_list(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand("list", "the sensor list");
    add_format(*cmd, o, {{"table", Format::kTable}, {"jsonl", Format::kJsonl}},
               "table (default) or one JSON line per sensor (every field)");
    cmd->add_flag("--wide", o.wide,
                  "the table with vendor, type number, power, delays and flags (137 columns; "
                  "the default fits 80)");
    cmd->callback([&o] { o.command = Command::kList; });
}

void register_stream(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "stream",
        "initialize, activate, print events until the duration ends or Ctrl-C, then deactivate "
        "what was activated");
    add_sensors(*cmd, o);
    // When --duration is not given, duration_s stays unset, and stream runs until a stop signal.
    add_seconds(
        *cmd, "--duration", [&o](double s) { o.duration_s = s; },
        "stop after this long (default: until Ctrl-C; at most 31622400)");
    add_rate(*cmd, o);
    add_latency(*cmd, o);
    add_format(*cmd, o,
               {{"table", Format::kTable}, {"csv", Format::kCsv}, {"jsonl", Format::kJsonl}},
               "a live table on a terminal (the default there), a CSV with one header and 23 "
               "fields per row, or one JSON line per event (the default elsewhere)");
    add_no_ack(*cmd, o);
    cmd->callback([&o] { o.command = Command::kStream; });
}

void register_flush(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "flush",
        "ask for a flush-complete marker (allowed for any handle; says when HANDLE is "
        "not in the list)");
    // Any whole 32-bit number is accepted; whether the service lists it is looked at only after
    // the flush.
    cmd->add_option_function<std::string>(
           "HANDLE",
           [&o](const std::string& value) {
               const auto handle = parse_int32(value);
               if (!handle) {
                   throw CLI::ValidationError("HANDLE",
                                              quoted(value) + " is not a whole 32-bit number");
               }
               o.flush_handle = *handle;
           },
           "the sensor handle")
        ->required();
    cmd->callback([&o] { o.command = Command::kFlush; });
}

void register_stats(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "stats",
        "per sensor: event rate, period median and p99 deviation, latency from event timestamp "
        "to read, median and p99");
    add_sensors(*cmd, o);
    // The same option as stream's, but main reads an unset value as 10 s for stats.
    add_seconds(
        *cmd, "--duration", [&o](double s) { o.duration_s = s; },
        "measure this long (default 10; at most 31622400)");
    add_rate(*cmd, o);
    add_latency(*cmd, o);
    add_format(*cmd, o, {{"table", Format::kTable}, {"jsonl", Format::kJsonl}},
               "table (default) or one JSON line per sensor");
    add_no_ack(*cmd, o);
    cmd->callback([&o] { o.command = Command::kStats; });
}

void register_conformance(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "conformance",
        "checks the service against the platform's expectations: pass, fail or documented "
        "difference (docs/behaviour-notes.md), each with its figure");
    add_format(*cmd, o, {{"table", Format::kTable}, {"jsonl", Format::kJsonl}},
               "table (default) or one JSON line per check");
    cmd->callback([&o] { o.command = Command::kConformance; });
}

void register_describe(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "describe",
        "the device the service simulates: seed, motion source, mode, the pump's "
        "start and its time now, the scenario and the model's parameters");
    add_format(*cmd, o, {{"text", Format::kText}, {"json", Format::kJson}},
               "text (default): one 'name: value' line per field; json: the service's one "
               "object, with at least seed, source, mode, pump_start_ns and t");
    cmd->callback([&o] { o.command = Command::kDescribe; });
}

void register_scenario(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "scenario",
        "play a scenario (docs/scenarios.md); its replay traces are read here and "
        "passed to the service as open files");
    add_path(*cmd, "FILE", o.path, "the scenario document (JSON)");
    add_until_done(*cmd, o);
    cmd->callback([&o] { o.command = Command::kScenario; });
}

void register_pose(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "pose",
        "hold the device in a pose, in degrees as the platform's orientation reports "
        "it (negative numbers are values: pose -90 10 -45)");
    struct Angle {
        const char* name;
        double Options::*field;
        const char* help;
    };
    // Positional order is AZIMUTH, PITCH, ROLL; each entry writes its own Options field through
    // the member pointer.
    static const Angle kAngles[] = {
        {"AZIMUTH", &Options::azimuth_deg, "degrees about the vertical, from north to east"},
        {"PITCH", &Options::pitch_deg, "degrees, -90 to 90"},
        {"ROLL", &Options::roll_deg, "degrees, -180 to 180"},
    };
    for (const Angle& a : kAngles) {
        cmd->add_option_function<std::string>(
               a.name,
               [&o, a](const std::string& value) {
                   const auto v = parse_finite(value);  // ranges are the service's to check
                   if (!v) throw CLI::ValidationError(a.name, quoted(value) + " is not a number");
                   o.*a.field = *v;
               },
               a.help)
            ->required()
            ->type_name("DEG");
    }
    add_seconds(
        *cmd, "--over", [&o](double s) { o.over_s = s; },
        "turn there from the current orientation over this long, starting and ending "
        "at rest (default 0: at once; the service takes at most 3600)");
    add_until_done(*cmd, o);
    cmd->callback([&o] { o.command = Command::kPose; });
}

void register_handheld(CLI::App& app, Options& o) {
    CLI::App* cmd =
        app.add_subcommand("handheld", "back to the hand-held model with the service's seed");
    cmd->callback([&o] { o.command = Command::kHandheld; });
}

void register_dynamic(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "dynamic",
        "connect or disconnect a dynamic sensor of the served profile; the framework hears of "
        "it through its callback ('stream' prints those notices)");
    cmd->add_option_function<std::string>(
           "ACTION",
           [&o](const std::string& value) {
               // Only exactly "connect" or "disconnect" pass; the choice is stored as a bool.
               if (value != "connect" && value != "disconnect")
                   throw CLI::ValidationError("ACTION", quoted(value) +
                                                            " is not connect or disconnect");
               o.connect = value == "connect";
           },
           "connect or disconnect")
        ->required()
        ->type_name("connect|disconnect");
    cmd->add_option_function<std::string>(
           "NAME",
           [&o](const std::string& value) {
               if (value.empty()) throw CLI::ValidationError("NAME", "an empty sensor name");
               o.dynamic_name = value;
           },
           "the sensor's name in the profile, or its handle")
        ->required()
        ->type_name("NAME");
    cmd->callback([&o] { o.command = Command::kDynamic; });
}

void register_gesture(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "gesture",
        "play a built-in gesture from the current orientation back to it (docs/scenarios.md, "
        "Gestures)");
    cmd->add_option_function<std::string>(
           "KIND",
           [&o](const std::string& value) {
               // Kinds are checked with scenario::gesture_kind at parse time, so an unknown kind
               // fails before any service is contacted.
               if (!scenario::gesture_kind(value)) {
                   throw CLI::ValidationError(
                       "KIND", quoted(value) + " is not shake, tilt, turn, flip or walk");
               }
               o.gesture = value;
           },
           "shake, tilt, turn, flip or walk")
        ->required()
        ->type_name("KIND");
    // Unlike stream's --duration, this sets gesture_s, the gesture's own length.
    add_seconds(
        *cmd, "--duration", [&o](double s) { o.gesture_s = s; },
        "how long it lasts (default: shake 1.5, tilt 2, turn 3, flip 3, walk 5; the service "
        "takes 0.5 to 60)");
    cmd->add_option_function<std::string>(
           "--intensity",
           [&o](const std::string& value) {
               const auto v = parse_finite(value);  // the range is the service's to check
               if (!v)
                   throw CLI::ValidationError("--intensity", quoted(value) + " is not a number");
               o.intensity = *v;
           },
           "scale of its motion (default 1; the service takes 0.25 to 2)")
        ->type_name("X");
    add_until_done(*cmd, o);
    cmd->callback([&o] { o.command = Command::kGesture; });
}

void register_record(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "record",
        "stream into FILE: a first line {\"seed\", \"source\", \"scenario\", \"pump_start_ns\", "
        "\"source_offset_ns\", \"mode\", \"profile\"} (and \"active\" when the service "
        "reports it; 'qelvo-sim --verify FILE' recomputes the events from it), "
        "then every event read, one per line as 'stream --format jsonl' prints it; a replay "
        "segment plays the file back");
    add_path(*cmd, "FILE", o.path, "the file to write (replaced)");
    add_sensors(*cmd, o);
    add_seconds(
        *cmd, "--duration", [&o](double s) { o.duration_s = s; },
        "stop after this long (default: until Ctrl-C; at most 31622400)");
    add_no_ack(*cmd, o);
    cmd->callback([&o] { o.command = Command::kRecord; });
}

// Only words of the form "-." followed by a digit change: "-.5" becomes "-0.5", while "-5", "--x"
// and "-." stay as they are, so such a word starts like an ordinary negative number.
std::vector<std::string> number_words(std::vector<std::string> args) {
    for (std::string& word : args) {
        if (word.size() > 2 && word[0] == '-' && word[1] == '.' && word[2] >= '0' &&
            word[2] <= '9') {
            word.insert(1, "0");
        }
    }
    return args;
}

// The same parse as main's, but every CLI::ParseError, help requests included, becomes an Error
// with CLI11's text, and a missing command is an Error too.
Result<Options> parse_options(const std::vector<std::string>& args) {
    Options o;
    CLI::App app;
    register_program(app, o);
    const std::vector<std::string> words = number_words(args);
    std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 takes them reversed
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return Error{e.what()};
    }
    if (o.command == Command::kNone) return Error{kCommandRequired};
    return o;
}

void register_direct(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "direct",
        "register a direct channel (a sealed memfd), start each sensor at the rate level, read "
        "the ring for the duration, then stop and unregister; per sensor: rate, timestamp "
        "jitter, torn and missed records");
    add_sensors(*cmd, o);
    // direct makes --sensors mandatory, unlike stream, stats and record.
    cmd->get_option("--sensors")->required();
    cmd->add_option_function<std::string>(
           "--rate",
           [&o](const std::string& value) {
               // Level names map to 1, 2 and 3; with no --rate, direct_level keeps its Options
               // default.
               if (value == "normal") {
                   o.direct_level = 1;
               } else if (value == "fast") {
                   o.direct_level = 2;
               } else if (value == "very_fast") {
                   o.direct_level = 3;
               } else {
                   throw CLI::ValidationError("--rate", quoted(value) +
                                                            " is not normal, fast or very_fast");
               }
           },
           "the rate level: normal (50 Hz, the default), fast (200 Hz) or very_fast (800 Hz)")
        ->type_name("LEVEL");
    add_seconds(
        *cmd, "--duration", [&o](double s) { o.duration_s = s; },
        "read this long (default 10; at most 31622400)");
    add_format(*cmd, o, {{"table", Format::kTable}, {"jsonl", Format::kJsonl}},
               "table (default) or one JSON line per sensor");
    cmd->callback([&o] { o.command = Command::kDirect; });
}

void register_wait_active(CLI::App& app, Options& o) {
    CLI::App* cmd = app.add_subcommand(
        "wait-active",
        "wait until the framework has every named sensor on, at least at --min-rate: what a "
        "UI test does before it moves the device");
    cmd->add_option_function<std::string>(
           "HANDLES",
           [&o](const std::string& value) {
               auto sensors = parse_sensors(value);
               // Here "all" is refused as well, since it parses to an empty list.
               if (!sensors || sensors->empty()) {
                   throw CLI::ValidationError("HANDLES", quoted(value) +
                                                             " is not handles like 1,4,8 (at "
                                                             "most 64)");
               }
               o.sensors = std::move(*sensors);
           },
           "the sensors to wait for, like 1,4,8")
        ->required()
        ->type_name("HANDLE[,HANDLE...]");
    cmd->add_option_function<std::string>(
           "--min-rate",
           [&o](const std::string& value) {
               // Accepts 0 to 100000 through parse_finite; 0 means a sensor that is on at any rate
               // counts.
               const auto hz = parse_finite(value, 0.0, 100000.0);
               if (!hz) {
                   throw CLI::ValidationError("--min-rate",
                                              quoted(value) + " is not a rate from 0 to 100000");
               }
               o.min_rate_hz = *hz;
           },
           "the slowest rate that counts, Hz: a sensor on at a longer period is waited for "
           "(default 0: on at any rate)")
        ->type_name("HZ");
    // wait-active's own --timeout, which unlike the motion commands' needs no --until-done.
    add_seconds(
        *cmd, "--timeout", [&o](double s) { o.timeout_s = s; },
        "give up after this long, exit 1 (default 30)");
    cmd->callback([&o] { o.command = Command::kWaitActive; });
}

}  // namespace qelvo::sensorctl
