// A client of the service's control interface (vendor.qelvo.sensors.IQelvoControl/default):
// found through the service manager; each call returns ok or an Error with the binder exception
// code it failed with.
// Shared by qelvo-sensorctl and the browser console. One thread at a time per client.
#pragma once

#include <android/binder_auto_utils.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/result.h"
#include "tools/client/scenario_upload.h"
#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace qelvo::client {

using ::aidl::vendor::qelvo::sensors::IQelvoControl;

inline constexpr const char* kControlInstance = "vendor.qelvo.sensors.IQelvoControl/default";

// Exit statuses the tools give for a failed call, as for their other commands.
inline constexpr int kServiceStatus = 1;   // absent, died, or failed
inline constexpr int kArgumentStatus = 2;  // refused as a bad argument

// The exit status an Error calls for: kArgumentStatus for EX_ILLEGAL_ARGUMENT, kServiceStatus
// for anything else (absent, a dead service, a security refusal).
int exit_status(const Error& error);

// An ok status is ok; EX_ILLEGAL_ARGUMENT gives "<what> refused: <the service's message>", a
// dead service "<what> failed: the service died", anything else "<what> failed: <description>";
// each with the status's exception code.
Status control_status(const ::ndk::ScopedAStatus& status, const char* what);

class ControlClient {
  public:
    // Looks the instance up, retrying until `wait` has passed (0: one look). An Error with a
    // one-line reason when it is not registered.
    static Result<ControlClient> find(std::chrono::milliseconds wait);

    // The service's description: one JSON object (docs/scenarios.md lists its fields).
    Result<std::string> describe() const;
    // Sends a scenario with its trace files; the service parses and may refuse it. A document
    // over kMaxScenarioBytes is refused here (EX_ILLEGAL_ARGUMENT), without being sent.
    Status load_scenario(const ScenarioUpload& upload) const;
    // Degrees; over_s 0 holds the pose now, more rotates there over that time.
    Status set_pose(double azimuth_deg, double pitch_deg, double roll_deg, double over_s) const;
    Status use_handheld() const;
    // Connects or disconnects a dynamic sensor: `name` is its profile name or its handle.
    Status set_dynamic_connected(const std::string& name, bool connected) const;
    // A built-in gesture; duration_s 0 is its own duration.
    Status play_gesture(const std::string& kind, double duration_s, double intensity) const;

  private:
    explicit ControlClient(std::shared_ptr<IQelvoControl> control)
        : control_(std::move(control)) {}
    std::shared_ptr<IQelvoControl> control_;
};

}  // namespace qelvo::client
