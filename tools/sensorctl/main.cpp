// qelvo-sensorctl: the framework's side of the sensors HAL, for people and tests.
#include <unistd.h>

#include <android/binder_process.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "qelvo/cli.h"
#include "tools/client/control_client.h"
#include "tools/client/event_format.h"
#include "tools/client/record_file.h"
#include "tools/client/sensor_service.h"
#include "tools/client/stream_session.h"
#include "tools/client/wake_lock_queue.h"
#include "tools/sensorctl/conformance.h"
#include "tools/sensorctl/control_commands.h"
#include "tools/sensorctl/direct_command.h"
#include "tools/sensorctl/event_sinks.h"
#include "tools/sensorctl/sensorctl_options.h"

namespace {

using namespace qelvo::sensorctl;

// Program name that prefixes every error message.
constexpr const char* kProgram = "qelvo-sensorctl";

// Prints the message under the program's name and gives exit status 1, which the help footer
// assigns to a service that is absent, failed or died.
int fail(const std::string& message) {
    qelvo::cli::print_error(kProgram, message);
    return 1;
}

bool listed(const std::vector<SensorInfo>& sensors, int32_t handle) {
    return std::any_of(sensors.begin(), sensors.end(),
                       [handle](const SensorInfo& s) { return s.sensorHandle == handle; });
}

// Comma-separated handles in list order, such as "1,4,8", or "none" for an empty list, used in
// error and notice text.
std::string handle_list(const std::vector<SensorInfo>& sensors) {
    std::string out;
    for (const SensorInfo& s : sensors) {
        if (!out.empty()) out += ",";
        out += std::to_string(s.sensorHandle);
    }
    return out.empty() ? "none" : out;
}

// The handles to stream: the given ones, each checked against the service's list, or all.
// An Error when one is not listed.
qelvo::Result<std::vector<int32_t>> chosen_handles(const Options& o,
                                                   const std::vector<SensorInfo>& sensors) {
    // No --sensors, or --sensors all, stands for every handle the service lists, in list order.
    if (o.sensors.empty()) {
        std::vector<int32_t> all;
        for (const SensorInfo& s : sensors) all.push_back(s.sensorHandle);
        return all;
    }
    for (const int32_t handle : o.sensors) {
        if (!listed(sensors, handle)) {
            return qelvo::Error{"--sensors: the service lists no sensor with handle " +
                                std::to_string(handle) + " (handles: " + handle_list(sensors) +
                                ")"};
        }
    }
    // Every given handle is listed, so the given list is returned unchanged, order and repeats
    // kept.
    return o.sensors;
}

// record: the control interface for the header, the sensors for the events.
// The handles whose events this run acknowledges: the wake-up sensors', unless --no-ack.
std::vector<int32_t> acknowledged(const Options& o, const std::vector<SensorInfo>& sensors) {
    return o.no_ack ? std::vector<int32_t>{} : wake_up_handles(sensors);
}

int run_record(const Options& o, const SensorService& service,
               const std::vector<int32_t>& handles, const std::vector<int32_t>& wake_up) {
    // --wait seconds become whole milliseconds by truncation: 0.0015 s waits 1 ms.
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(o.wait_s * 1000));
    const qelvo::Result<ControlClient> control = qelvo::client::ControlClient::find(wait);
    if (!control) return fail(control.error().message);
    // The file is replaced; the 'e' asks for close-on-exec so child processes do not inherit the
    // descriptor.
    std::FILE* file = std::fopen(o.path.c_str(), "we");
    if (file == nullptr) return fail(o.path + ": " + std::strerror(errno));
    std::string header;
    // The sink calls this for its first line: describe's output turned into a record header. A
    // copy kept in header feeds the comparison after the stream; a failure leaves header empty.
    RecordSink sink(file, [&control, &header]() -> qelvo::Result<std::string> {
        const qelvo::Result<std::string> json = control->describe();
        if (!json) return json.error();
        qelvo::Result<std::string> line = record_header(*json);
        if (line) header = *line;
        return line;
    });
    const qelvo::Status streamed =
        run_stream(service, handles, o.duration_s, sink, nullptr, nullptr, wake_up);
    // ferror is read before fclose because the stream may not be used once closed; the file is
    // closed on every path past this point.
    const bool written = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    // A sink error, such as a header that could not be made, is reported ahead of a write failure.
    if (!sink.error().empty()) return fail(sink.error());
    if (!written || !closed) return fail(o.path + ": cannot write the file");
    // The header says what played when the first events came; say so when that changed.
    if (const qelvo::Result<std::string> now = control->describe(); now && !header.empty()) {
        if (const std::string change = qelvo::client::source_change(header, *now);
            !change.empty()) {
            std::fprintf(stderr,
                         "qelvo-sensorctl: record: the motion source changed during the "
                         "recording (%s); the header describes the first, so qelvo-sim --verify "
                         "reports the events after the change as differing\n",
                         change.c_str());
        }
    }
    // The stream's own outcome decides the exit status, after the file is closed and any warning
    // printed.
    return streamed ? 0 : fail(streamed.error().message);
}

int run(const Options& o) {
    // Commands that talk only to the control interface return here without looking up the sensors
    // service.
    switch (o.command) {
        case Command::kDescribe:
        case Command::kScenario:
        case Command::kPose:
        case Command::kHandheld:
        case Command::kDynamic:
        case Command::kGesture:
        case Command::kWaitActive:
            return run_control_command(o, stdout);
        default:
            break;
    }
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(o.wait_s * 1000));
    const qelvo::Result<SensorService> service = SensorService::find(wait);
    if (!service) return fail(service.error().message);

    // Conformance runs its own checks on the service, so it comes before the sensor list is read.
    if (o.command == Command::kConformance) {
        return run_conformance(
            *service, o.format == Format::kJsonl ? ReportFormat::kJsonl : ReportFormat::kTable,
            std::cout);
    }

    std::vector<SensorInfo> sensors;
    if (const qelvo::Status s = call_status(service->hal().getSensorsList(&sensors),
                                            "getSensorsList");
        !s) {
        return fail(s.error().message);
    }

    if (o.command == Command::kFlush) {
        // The flush is sent even for a handle the list lacks; only the printed note differs.
        const qelvo::Status flushed = call_status(service->hal().flush(o.flush_handle), "flush");
        if (!flushed) return fail(flushed.error().message);
        if (listed(sensors, o.flush_handle)) {
            std::printf("flush %d: ok\n", o.flush_handle);
        } else {
            std::printf("flush %d: ok (not a listed handle; the service accepts a flush for any "
                        "handle. Listed: %s)\n",
                        o.flush_handle, handle_list(sensors).c_str());
        }
        return 0;
    }
    if (o.command == Command::kList) {
        if (o.format == Format::kJsonl) {
            for (const SensorInfo& s : sensors) std::printf("%s\n", sensor_jsonl(s).c_str());
        } else {
            std::fputs(sensor_table(sensors, o.wide).c_str(), stdout);
        }
        return 0;
    }

    // An unlisted handle is a usage error, exit status kUsageStatus rather than 1.
    const qelvo::Result<std::vector<int32_t>> chosen = chosen_handles(o, sensors);
    if (!chosen) {
        qelvo::cli::print_error(kProgram, chosen.error().message);
        return qelvo::cli::kUsageStatus;
    }
    const std::vector<int32_t>& handles = *chosen;
    const std::vector<int32_t> wake_up = acknowledged(o, sensors);
    // Installed only on the path to the commands that stream, after every earlier check has
    // passed.
    install_stop_signals();
    if (o.command == Command::kRecord) return run_record(o, *service, handles, wake_up);
    if (o.command == Command::kDirect) return run_direct(o, *service, handles, stdout);
    if (o.command == Command::kStream) {
        // The sink depends on --format and on whether stdout is a terminal, which is how the live
        // table becomes the default on a terminal.
        auto sink = make_stream_sink(o.format, stdout, ::isatty(STDOUT_FILENO) == 1, sensors);
        const qelvo::Status streamed =
            run_stream(*service, handles, o.duration_s, *sink, o.rates ? &*o.rates : nullptr,
                       o.latencies ? &*o.latencies : nullptr, wake_up);
        return streamed ? 0 : fail(streamed.error().message);
    }
    // The commands registered elsewhere are all handled above, so only stats reaches here; it
    // measures 10 s unless --duration is given.
    StatsSink sink;
    const qelvo::Status streamed = run_stream(*service, handles, o.duration_s.value_or(10.0), sink,
                                              o.rates ? &*o.rates : nullptr,
                                              o.latencies ? &*o.latencies : nullptr, wake_up);
    // Cut short (the service died): what was measured is still worth printing.
    const auto figures = sink.stats().figures();
    // Figures are printed on success, and on failure too when some were gathered before the stream
    // ended.
    if (streamed || !figures.empty()) print_stats(stdout, o.format, figures, sensors);
    // stdout is flushed so the figures appear before the error line on stderr.
    std::fflush(stdout);
    return streamed ? 0
                    : fail(streamed.error().message + " (the figures above cover the time before)");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app;
    register_program(app, options);
    try {
        // argv[0] is skipped when present; number_words rewrites words like "-.5" as "-0.5" before
        // parsing.
        const std::vector<std::string> words =
            number_words(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
        std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11's order
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // Any CLI11 parse exception, help requests included, goes to qelvo::cli::finish, whose
        // result is the exit status.
        return qelvo::cli::finish(app, kProgram, e);
    }
    // Parsing allows no subcommand at all, so its absence is caught here as a usage error.
    if (options.command == Command::kNone) {
        qelvo::cli::print_error(kProgram, std::string(kCommandRequired) + " (see --help)");
        return qelvo::cli::kUsageStatus;
    }
    return run(options);
}
