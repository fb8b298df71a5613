// The command line of qelvo-sensorctl (CLI11). Each subcommand registers itself with one
// function; a new subcommand adds its own function and a Command value.
//
//   list   [--format table|jsonl]
//   stream [--sensors 1,4,...|all] [--duration SECONDS] [--rate HZ|H:HZ,...]
//          [--latency MS|H:MS,...] [--format table|csv|jsonl] [--no-ack]
//   flush  HANDLE
//   stats  [--sensors 1,4,...|all] [--duration SECONDS] [--rate HZ|H:HZ,...]
//          [--latency MS|H:MS,...] [--format table|jsonl] [--no-ack]
//   conformance [--format table|jsonl]
//   describe [--format text|json]
//   scenario FILE [--until-done [--timeout SECONDS]]
//   pose AZIMUTH PITCH ROLL [--over SECONDS] [--until-done [--timeout SECONDS]]
//   gesture shake|tilt|turn|flip|walk [--duration SECONDS] [--intensity X]
//           [--until-done [--timeout SECONDS]]
//   handheld
//   dynamic connect|disconnect NAME
//   wait-active HANDLE[,HANDLE...] [--min-rate HZ] [--timeout SECONDS]
//   record FILE [--duration SECONDS] [--sensors 1,4,...|all] [--no-ack]
//   direct --sensors 1,2,... [--rate normal|fast|very_fast] [--duration SECONDS]
//          [--format table|jsonl]
// and, before or after the command, --wait SECONDS: how long to wait for the service.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/result.h"
#include "tools/client/latency_spec.h"
#include "tools/client/rate_spec.h"

namespace qelvo::sensorctl {

using namespace ::qelvo::client;  // qelvo-sensorctl is written over the tools' client library

enum class Command {
    kNone,
    kList,
    kStream,
    kFlush,
    kStats,
    kConformance,
    kDescribe,
    kScenario,
    kPose,
    kHandheld,
    kDynamic,
    kGesture,
    kRecord,
    kDirect,
    kWaitActive
};
enum class Format { kDefault, kTable, kCsv, kJsonl, kText, kJson };

// Longest --duration and --wait: a year of seconds.
inline constexpr double kMaxSeconds = 366.0 * 86400;
// Most handles one --sensors may name.
inline constexpr size_t kMaxSensorArgs = 64;

struct Options {
    Command command = Command::kNone;
    Format format = Format::kDefault;
    std::vector<int32_t> sensors;      // empty: every sensor the service lists ("all")
    std::optional<double> duration_s;  // stream: until Ctrl-C when absent; stats: 10 s
    double wait_s = 0.0;
    int32_t flush_handle = 0;
    std::optional<RateSpec> rates;  // stream, stats: batch before activate
    std::optional<LatencySpec> latencies;  // stream, stats: the latency batch asks for
    std::string path;               // scenario: the document; record: the output file
    double azimuth_deg = 0.0, pitch_deg = 0.0, roll_deg = 0.0;  // pose, as given
    double over_s = 0.0;                                         // pose: 0 is now
    int32_t direct_level = 1;  // direct: the rate level (1 normal, 2 fast, 3 very_fast)
    bool no_ack = false;       // stream, stats, record: wake-up events left unacknowledged
    bool connect = true;       // dynamic: connect (else disconnect) the sensor `dynamic_name`
    std::string dynamic_name;  // dynamic: a profile sensor's name or its handle
    std::string gesture;       // gesture: its kind
    double gesture_s = 0.0;    // gesture: 0 is the gesture's own duration
    double intensity = 1.0;    // gesture
    bool until_done = false;   // scenario, pose, gesture: wait for describe's done
    std::optional<double> timeout_s;  // --until-done: default the play's length + 30 s
    double min_rate_hz = 0.0;  // wait-active: the slowest rate that counts (0: on at any)
    bool wide = false;         // list: the table with every column
};

// The message for a command line without a command.
inline constexpr const char* kCommandRequired =
    "a command is required: list, stream, flush, stats, conformance, describe, scenario, pose, "
    "handheld, dynamic, gesture, record, direct or wait-active";

// The program with its own options and every subcommand, writing into `o`, which must
// outlive the app.
void register_program(CLI::App& app, Options& o);
void register_list(CLI::App& app, Options& o);
void register_stream(CLI::App& app, Options& o);
void register_flush(CLI::App& app, Options& o);
void register_stats(CLI::App& app, Options& o);
void register_conformance(CLI::App& app, Options& o);
void register_describe(CLI::App& app, Options& o);
void register_scenario(CLI::App& app, Options& o);
void register_pose(CLI::App& app, Options& o);
void register_handheld(CLI::App& app, Options& o);
void register_dynamic(CLI::App& app, Options& o);
void register_gesture(CLI::App& app, Options& o);
void register_record(CLI::App& app, Options& o);
void register_direct(CLI::App& app, Options& o);
void register_wait_active(CLI::App& app, Options& o);

// The words as CLI11 should see them: a number written "-.5" becomes "-0.5", which CLI11 takes
// as a value (it already does for "-5" and "-0.5") rather than an unknown option.
std::vector<std::string> number_words(std::vector<std::string> args);

// Parses `args` (without the program name) for tests: the options, or an Error with the
// one-line reason naming the bad argument (help and version count as no options).
Result<Options> parse_options(const std::vector<std::string>& args);

}  // namespace qelvo::sensorctl
