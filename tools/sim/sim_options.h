// qelvo-sim's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/result.h"

namespace qelvo::sim {

enum class Format { csv, jsonl };

struct Options {
    bool help = false;
    bool version = false;
    std::optional<uint32_t> seed;  // unset: derived as the service does
    std::optional<std::string> verify_path;    // set: verify that record, nothing else
    std::optional<std::string> scenario_path;  // set: samples of that scenario
    std::optional<std::string> profile;        // set: every sensor of that profile (name or path)
    std::vector<std::pair<int32_t, double>> rates;  // --rate: handle and rate in Hz, as given
    std::vector<double> times;     // seconds, in output order
    Format format = Format::csv;
};

// Largest time accepted, seconds (about 32 million years): keeps every value finite.
inline constexpr double kMaxTime = 1e15;
// Most rows one --from/--to/--step range may ask for.
inline constexpr uint64_t kMaxRangeTimes = 10'000'000;

// Parses the arguments after the program name. --help wins over everything after it. A
// refusal is a one-line message naming the offending argument.
Result<Options> parse_options(const std::vector<std::string>& args);

// The --help text.
const char* usage_text();

}  // namespace qelvo::sim
