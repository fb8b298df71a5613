#include "tools/sensorctl/control_commands.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "engine/scenario/gestures.h"
#include "qelvo/cli.h"
#include "tools/client/control_client.h"
#include "tools/sensorctl/until_done.h"
#include "tools/sensorctl/wait_active.h"

namespace qelvo::sensorctl {

using namespace ::qelvo::client;  // qelvo-sensorctl is written over the tools' client library
namespace {

int fail(const std::string& message, int status) {
    qelvo::cli::print_error("qelvo-sensorctl", message);
    return status;
}

int finish(const Status& status) {
    return status ? 0 : fail(status.error().message, exit_status(status.error()));
}

// How long wait-active waits without --timeout.
constexpr double kWaitActiveS = 30.0;

// Polls describe until the framework has every sensor of `o.sensors` on at o.min_rate_hz, or
// --timeout (default kWaitActiveS) passes (exit 1, saying what is still short).
int wait_active(const ControlClient& client, const Options& o) {
    using Clock = std::chrono::steady_clock;
    const double timeout_s = o.timeout_s.value_or(kWaitActiveS);
    const auto end = Clock::now() + std::chrono::milliseconds(
                                        static_cast<int64_t>(timeout_s * 1000));
    std::string short_of;
    for (;;) {
        const Result<std::string> described = client.describe();
        if (!described) return finish(described.error());
        const Result<std::string> missing = active_shortfall(*described, o.sensors, o.min_rate_hz);
        if (!missing) return fail(missing.error().message, client::kServiceStatus);
        if (missing->empty()) return 0;
        short_of = *missing;
        if (Clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polls a deadline
    }
    char waited[32];
    std::snprintf(waited, sizeof waited, "%g", timeout_s);
    return fail(std::string("wait-active: not active after ") + waited + " s: " + short_of, 1);
}

// Slack beyond a play's own length before --until-done gives up, by default.
constexpr double kDoneSlackS = 30.0;

// The length of one play of what the command starts, as far as known here (a walk gesture may
// round its duration up to a whole step: within the slack).
double expected_length_s(const Options& o, const std::optional<client::ScenarioUpload>& upload) {
    switch (o.command) {
        case Command::kScenario:
            return upload->play_length_s.value_or(0.0);
        case Command::kPose:
            return o.over_s;
        case Command::kGesture: {
            const auto kind = scenario::gesture_kind(o.gesture);
            return o.gesture_s > 0.0 ? o.gesture_s : kind ? scenario::default_gesture_s(*kind) : 0;
        }
        default:
            return 0.0;
    }
}

// The command's call, then with --until-done the wait for its play to finish.
int finish_motion(const ControlClient& client, const Options& o, const Status& started,
                  const std::optional<client::ScenarioUpload>& upload) {
    if (!started || !o.until_done) return finish(started);
    const double timeout = o.timeout_s.value_or(expected_length_s(o, upload) + kDoneSlackS);
    const Status done = wait_until_done(client, timeout);
    return done ? 0 : fail(done.error().message, client::kServiceStatus);
}

}  // namespace

std::optional<std::string> describe_text(const std::string& json) {
    const auto doc = nlohmann::ordered_json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    std::string out;
    for (const auto& [key, value] : doc.items()) {
        out += key;
        out += ": ";
        out += value.is_string() ? value.get<std::string>()
                                 : value.dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace);
        out += '\n';
    }
    // Control characters from the other process do not reach the terminal.
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') c = '?';
    }
    return out;
}

int run_control_command(const Options& o, std::FILE* out) {
    // A bad scenario file is a bad argument: reported before the service is looked for.
    std::optional<client::ScenarioUpload> upload;
    if (o.command == Command::kScenario) {
        Result<client::ScenarioUpload> prepared = client::prepare_scenario(o.path);
        if (!prepared) {
            return fail("scenario: " + prepared.error().message, qelvo::cli::kUsageStatus);
        }
        upload = std::move(prepared).value();
        // A play that never finishes is refused before it is sent.
        if (o.until_done && upload->loop) {
            return fail("scenario: --until-done: " + o.path + " loops, so its play never finishes",
                        qelvo::cli::kUsageStatus);
        }
        if (o.until_done && !upload->play_length_s) {
            return fail("scenario: --until-done: " + o.path +
                            " ends in open-ended motion, so its play never finishes",
                        qelvo::cli::kUsageStatus);
        }
    }

    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(o.wait_s * 1000));
    const Result<ControlClient> client = client::ControlClient::find(wait);
    if (!client) return fail(client.error().message, client::kServiceStatus);

    switch (o.command) {
        case Command::kDescribe: {
            const Result<std::string> described = client->describe();
            if (!described) return finish(described.error());
            const std::string& json = *described;
            if (o.format == Format::kJson) {
                std::fprintf(out, "%s\n", json.c_str());
                return 0;
            }
            const auto text = describe_text(json);
            if (!text) {
                return fail("describe: the service's answer is not a JSON object",
                            client::kServiceStatus);
            }
            std::fputs(text->c_str(), out);
            return 0;
        }
        case Command::kScenario:
            return finish_motion(*client, o, client->load_scenario(*upload), upload);
        case Command::kPose:
            return finish_motion(*client, o,
                                 client->set_pose(o.azimuth_deg, o.pitch_deg, o.roll_deg, o.over_s),
                                 upload);
        case Command::kGesture:
            return finish_motion(*client, o,
                                 client->play_gesture(o.gesture, o.gesture_s, o.intensity), upload);
        case Command::kHandheld:
            return finish(client->use_handheld());
        case Command::kDynamic:
            return finish(client->set_dynamic_connected(o.dynamic_name, o.connect));
        case Command::kWaitActive:
            return wait_active(*client, o);
        default:
            return fail("not a control command", qelvo::cli::kUsageStatus);
    }
}

}  // namespace qelvo::sensorctl
