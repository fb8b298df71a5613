// The conformance report's checks of a profile's sensors against a running service: every
// listed sensor by its reporting mode (conformance_profile.h judges what is captured here).
//
// They run when the service serves a profile: its describe names one, or it lists more sensors
// than the eight of the described device. A walk (for the step sensors and significant motion)
// needs the control interface: the run loads a short looping walk, and afterwards puts the
// hand-held model back; without one, the checks that need walking are documented as skipped.
// About 40 s. Leaves every sensor it touched disabled.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/result.h"
#include "tools/sensorctl/conformance_session.h"

namespace qelvo::sensorctl::conformance {

using ::aidl::android::hardware::sensors::SensorInfo;

// The profile the service describes, or nullopt ("profile" absent, null or not a string).
std::optional<std::string> described_profile(const std::optional<std::string>& describe_json);

// The rule above.
bool serves_profile(const std::optional<std::string>& describe_json,
                    const std::vector<SensorInfo>& sensors);

// The scenario document of the walk the step checks use: 2 steps a second, looping, at 0 m.
const char* walk_scenario();

struct ProfileRun {
    ISensors* hal = nullptr;
    Session* session = nullptr;
    clockid_t clock = CLOCK_BOOTTIME;
    const std::vector<SensorInfo>* sensors = nullptr;
    std::optional<std::string> describe_json;
    double window_scale = 1.0;
    // One line of the report; `notes` names the page a documented difference refers to.
    std::function<void(std::string name, CheckResult, std::string figure, const char* notes)>
        report;
    // The control interface; empty without one.
    std::function<Status(const std::string& scenario_json)> load_scenario;
    std::function<Status()> use_handheld;
    // The control interface's describe now; empty without one.
    std::function<std::optional<std::string>()> describe;
    std::function<Status(const std::string& name, bool connected)> set_dynamic_connected;
};

void run_profile_checks(const ProfileRun& run);
// Batching: held events within the latency, nothing lost, flush order, overflow counted
// (conformance_batching_run.cpp). Part of run_profile_checks; about 6 s.
void run_batching_checks(const ProfileRun& run);
// Direct channels: every rate level a sensor offers on a memory file, within the platform's
// band, no torn or missed record (conformance_direct_run.cpp). Part of run_profile_checks when
// direct channels are served; about 5 s.
void run_direct_checks(const ProfileRun& run);

// conformance_dynamic.cpp, part of the run: every listed sensor's additional-info frames on
// activation, and each dynamic sensor the service describes connected, streamed, disconnected
// and refused (through the control interface; documented as skipped without one). Each leaves
// the sensors it touched disabled and a dynamic sensor as it found it.
void check_additional_info(const ProfileRun& run);
void check_dynamic_sensors(const ProfileRun& run);

}  // namespace qelvo::sensorctl::conformance
