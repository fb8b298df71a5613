#include "tools/sensorctl/sensorctl_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qelvo::sensorctl {

namespace {

std::optional<int32_t> parse_int32(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

// Seconds: finite, not negative, at most a year.
std::optional<double> parse_seconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0 || v > 366.0 * 86400) {
        return std::nullopt;
    }
    return v;
}

std::optional<std::vector<int32_t>> parse_sensors(const std::string& text) {
    if (text == "all") return std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<int32_t> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const auto handle = parse_int32(text.substr(start, comma - start));
        if (!handle || out.size() >= 64) return std::nullopt;
        out.push_back(*handle);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error) {
    Options o;
    if (args.empty()) {
        *error = "missing command (list, stream, flush, stats or conformance)";
        return std::nullopt;
    }
    const std::string& command = args[0];
    if (command == "list") {
        o.command = Command::kList;
    } else if (command == "stream") {
        o.command = Command::kStream;
    } else if (command == "flush") {
        o.command = Command::kFlush;
    } else if (command == "stats") {
        o.command = Command::kStats;
    } else if (command == "conformance") {
        o.command = Command::kConformance;
    } else if (command == "help" || command == "--help" || command == "-h") {
        o.command = Command::kHelp;
        return o;
    } else {
        *error = "unknown command '" + command + "'";
        return std::nullopt;
    }

    bool have_handle = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--format" && has_value) {
            const std::string& f = args[++i];
            if (f == "table" && o.command != Command::kFlush) {
                o.format = Format::kTable;
            } else if (f == "csv" && o.command == Command::kStream) {
                o.format = Format::kCsv;
            } else if (f == "jsonl" && o.command != Command::kFlush) {
                o.format = Format::kJsonl;
            } else {
                *error = "bad --format '" + f + "' for " + command;
                return std::nullopt;
            }
        } else if (a == "--sensors" && has_value &&
                   (o.command == Command::kStream || o.command == Command::kStats)) {
            auto sensors = parse_sensors(args[++i]);
            if (!sensors) {
                *error = "bad --sensors '" + args[i] + "' (handles like 1,4,8 or all)";
                return std::nullopt;
            }
            o.sensors = std::move(*sensors);
        } else if (a == "--duration" && has_value &&
                   (o.command == Command::kStream || o.command == Command::kStats)) {
            o.duration_s = parse_seconds(args[++i]);
            if (!o.duration_s) {
                *error = "bad --duration '" + args[i] + "' (seconds)";
                return std::nullopt;
            }
        } else if (a == "--rate" && has_value &&
                   (o.command == Command::kStream || o.command == Command::kStats)) {
            o.rates = RateSpec::parse(args[++i], error);
            if (!o.rates) return std::nullopt;
        } else if (a == "--wait" && has_value) {
            const auto wait = parse_seconds(args[++i]);
            if (!wait) {
                *error = "bad --wait '" + args[i] + "' (seconds)";
                return std::nullopt;
            }
            o.wait_s = *wait;
        } else if (o.command == Command::kFlush && !have_handle && !a.starts_with("--")) {
            const auto handle = parse_int32(a);
            if (!handle) {
                *error = "bad handle '" + a + "'";
                return std::nullopt;
            }
            o.flush_handle = *handle;
            have_handle = true;
        } else {
            *error = "unexpected argument '" + a + "' for " + command;
            return std::nullopt;
        }
    }
    if (o.command == Command::kFlush && !have_handle) {
        *error = "flush needs a sensor handle";
        return std::nullopt;
    }
    return o;
}

std::string usage_text() {
    return "usage: qelvo-sensorctl COMMAND [OPTIONS]\n"
           "Drives the sensors HAL (android.hardware.sensors.ISensors/default) as the framework\n"
           "would, from its own process.\n"
           "  list   [--format table|jsonl]            the sensor list\n"
           "  stream [--sensors 1,4,...|all] [--duration SECONDS] [--format table|csv|jsonl]\n"
           "         initialize, activate, print events until the duration ends or Ctrl-C,\n"
           "         then deactivate what it activated (default: all sensors, no end; a live\n"
           "         table on a terminal, JSON lines otherwise)\n"
           "  flush HANDLE                              ask for a flush-complete marker\n"
           "  stats  [--sensors ...] [--duration SECONDS] [--format table|jsonl]\n"
           "         per sensor: event rate, period median and p99 deviation, latency from\n"
           "         event timestamp to read, median and p99 (default 10 s)\n"
           "  stream and stats take --rate HZ (every sensor) or --rate 1:100,2:50 (per\n"
           "         handle): batch at that rate before activate\n"
           "  conformance [--format table|jsonl]\n"
           "         checks the service against the platform's expectations: pass, fail or\n"
           "         documented difference (docs/behaviour-notes.md), each with its figure\n"
           "  --wait SECONDS   wait that long for the service to be registered (default 0)\n"
           "Exit status: 0 done, 1 the service is absent, failed or died, 2 bad arguments.\n";
}

}  // namespace qelvo::sensorctl
