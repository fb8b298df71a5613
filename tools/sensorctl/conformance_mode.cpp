// Which mode the conformance report checks, and the report against the registered service.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "tools/client/control_client.h"
#include "tools/sensorctl/conformance.h"

namespace qelvo::sensorctl {

using namespace ::qelvo::client;  // qelvo-sensorctl is written over the tools' client library

using ::aidl::android::hardware::sensors::SensorInfo;

// describe's "mode" decides first, with "profile" judged as platform; when describe is absent or
// names no usable mode, the advertised data-injection flag decides.
ModeFinding find_mode(const std::optional<std::string>& describe_json,
                      const std::vector<SensorInfo>& sensors) {
    if (describe_json) {
        const auto doc = nlohmann::json::parse(*describe_json, nullptr, /*allow_exceptions=*/false);
        if (doc.is_object() && doc.contains("mode") && doc["mode"].is_string()) {
            const auto mode = doc["mode"].get<std::string>();
            if (mode == "platform") return {ServiceMode::kPlatform, "control interface describe"};
            if (mode == "default") return {ServiceMode::kDefault, "control interface describe"};
            // A served profile keeps the platform's contract.
            if (mode == "profile") {
                return {ServiceMode::kPlatform,
                        "control interface describe: a profile, under the platform's contract"};
            }
        }
    }
    // Any one sensor with the data-injection flag makes the fallback platform mode.
    const bool injection = std::any_of(sensors.begin(), sensors.end(), [](const SensorInfo& s) {
        return (s.flags & SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION) != 0;
    });
    // The reason names which source was missing, so the report shows why the fallback was used.
    const std::string why =
        describe_json ? "describe names no mode" : "no control interface answered";
    return {injection ? ServiceMode::kPlatform : ServiceMode::kDefault,
            why + (injection ? "; the sensor list advertises data injection"
                             : "; no sensor advertises data injection")};
}

// Every mode other than kPlatform is printed as "default".
const char* mode_text(ServiceMode mode) {
    return mode == ServiceMode::kPlatform ? "platform" : "default";
}

// Builds the target from the registered service and, if a control interface answers within 2 s,
// from its describe and control calls, then runs the report.
int run_conformance(const SensorService& service, ReportFormat format, std::ostream& out) {
    ConformanceTarget target;
    target.hal = &service.hal();
    target.dead = [&service] { return service.dead(); };
    // The service registers its control interface right after the sensors: a short wait
    // covers that gap; a service without one costs only this wait.
    Result<ControlClient> control = client::ControlClient::find(std::chrono::seconds(2));
    if (control) {
        // describe is read once here for the whole run; a failure leaves describe_json empty,
        // while target.describe asks again on each call.
        if (Result<std::string> json = control->describe()) {
            target.describe_json = std::move(json).value();
        }
        // These lambdas capture the local control by reference, so they stay valid only until this
        // function returns; the run below finishes before that.
        target.load_scenario = [&control](const std::string& json) {
            return control->load_scenario(ScenarioUpload{json, {}, {}});
        };
        target.use_handheld = [&control] { return control->use_handheld(); };
        target.describe = [&control]() -> std::optional<std::string> {
            Result<std::string> json = control->describe();
            if (!json) return std::nullopt;
            return std::move(json).value();
        };
        target.set_dynamic_connected = [&control](const std::string& name, bool connected) {
            return control->set_dynamic_connected(name, connected);
        };
    }
    ConformanceOptions options;
    options.format = format;
    // The target's own run_conformance overload does the checks; its return value is passed
    // straight back.
    return run_conformance(target, options, out);
}

}  // namespace qelvo::sensorctl
