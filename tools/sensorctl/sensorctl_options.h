// The command line of qelvo-sensorctl.
//
//   list   [--format table|jsonl]
//   stream [--sensors 1,4,...|all] [--duration SECONDS] [--rate HZ|H:HZ,...]
//          [--format table|csv|jsonl]
//   flush  HANDLE
//   stats  [--sensors 1,4,...|all] [--duration SECONDS] [--rate HZ|H:HZ,...]
//          [--format table|jsonl]
//   conformance [--format table|jsonl]
// and for every command --wait SECONDS: how long to wait for the service to be registered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sensorctl/rate_spec.h"

namespace qelvo::sensorctl {

enum class Command { kList, kStream, kFlush, kStats, kConformance, kHelp };
enum class Format { kDefault, kTable, kCsv, kJsonl };

struct Options {
    Command command = Command::kHelp;
    Format format = Format::kDefault;
    std::vector<int32_t> sensors = {1, 2, 3, 4, 5, 6, 7, 8};
    std::optional<double> duration_s;  // stream: until Ctrl-C when absent; stats: 10 s
    double wait_s = 0.0;
    int32_t flush_handle = 0;
    std::optional<RateSpec> rates;  // stream, stats: batch before activate
};

// The options, or nullopt with a one-line reason naming the bad argument.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error);

std::string usage_text();

}  // namespace qelvo::sensorctl
