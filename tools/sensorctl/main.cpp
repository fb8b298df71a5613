// qelvo-sensorctl: the framework's side of the sensors HAL, for people and tests.
#include <unistd.h>

#include <android/binder_process.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/sensorctl/conformance.h"
#include "tools/sensorctl/event_format.h"
#include "tools/sensorctl/event_sinks.h"
#include "tools/sensorctl/sensor_service.h"
#include "tools/sensorctl/sensorctl_options.h"
#include "tools/sensorctl/stream_session.h"

namespace {

using namespace qelvo::sensorctl;

int fail(const std::string& message) {
    std::fprintf(stderr, "qelvo-sensorctl: %s\n", message.c_str());
    return 1;
}

int run(const Options& o) {
    std::string error;
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(o.wait_s * 1000));
    const auto service = SensorService::find(wait, &error);
    if (!service) return fail(error);

    if (o.command == Command::kConformance) {
        return run_conformance(
            *service, o.format == Format::kJsonl ? ReportFormat::kJsonl : ReportFormat::kTable,
            std::cout);
    }

    if (o.command == Command::kFlush) {
        error = status_error(service->hal().flush(o.flush_handle), "flush");
        if (!error.empty()) return fail(error);
        std::printf("flush %d: ok\n", o.flush_handle);
        return 0;
    }

    std::vector<SensorInfo> sensors;
    error = status_error(service->hal().getSensorsList(&sensors), "getSensorsList");
    if (!error.empty()) return fail(error);
    if (o.command == Command::kList) {
        if (o.format == Format::kJsonl) {
            for (const SensorInfo& s : sensors) std::printf("%s\n", sensor_jsonl(s).c_str());
        } else {
            std::fputs(sensor_table(sensors).c_str(), stdout);
        }
        return 0;
    }

    install_stop_signals();
    if (o.command == Command::kStream) {
        auto sink = make_stream_sink(o.format, stdout, ::isatty(STDOUT_FILENO) == 1, sensors);
        error = run_stream(*service, o.sensors, o.duration_s, *sink, o.rates ? &*o.rates : nullptr);
        return error.empty() ? 0 : fail(error);
    }
    StatsSink sink;
    error = run_stream(*service, o.sensors, o.duration_s.value_or(10.0), sink,
                       o.rates ? &*o.rates : nullptr);
    if (!error.empty()) return fail(error);
    print_stats(stdout, o.format, sink.stats().figures(), sensors);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "qelvo-sensorctl: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options->command == Command::kHelp) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    return run(*options);
}
