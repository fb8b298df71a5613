// The command line of qelvo-sensorctl (CLI11). Each subcommand registers itself with one
// function; a new subcommand adds its own function and a Command value.
//
//   list   [--format table|jsonl]
//   stream [--sensors 1,4,...|all] [--duration SECONDS] [--rate HZ|H:HZ,...]
//          [--format table|csv|jsonl]
//   flush  HANDLE
//   stats  [--sensors 1,4,...|all] [--duration SECONDS] [--rate HZ|H:HZ,...]
//          [--format table|jsonl]
//   conformance [--format table|jsonl]
// and, before or after the command, --wait SECONDS: how long to wait for the service.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sensorctl/rate_spec.h"

namespace qelvo::sensorctl {

enum class Command { kNone, kList, kStream, kFlush, kStats, kConformance };
enum class Format { kDefault, kTable, kCsv, kJsonl };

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
};

// The program with its own options and every subcommand, writing into `o`, which must
// outlive the app.
void register_program(CLI::App& app, Options& o);
void register_list(CLI::App& app, Options& o);
void register_stream(CLI::App& app, Options& o);
void register_flush(CLI::App& app, Options& o);
void register_stats(CLI::App& app, Options& o);
void register_conformance(CLI::App& app, Options& o);

// Parses `args` (without the program name) for tests: the options, or nullopt with the
// one-line reason naming the bad argument (help and version count as no options).
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error);

}  // namespace qelvo::sensorctl
