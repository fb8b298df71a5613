// A client of the service's control interface (vendor.qelvo.sensors.IQelvoControl/default):
// found through the service manager; each call returns a ControlError, empty when it worked.
// Shared by qelvo-sensorctl and the browser console. One thread at a time per client.
#pragma once

#include <android/binder_auto_utils.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tools/client/scenario_upload.h"
#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace qelvo::client {

using ::aidl::vendor::qelvo::sensors::IQelvoControl;

inline constexpr const char* kControlInstance = "vendor.qelvo.sensors.IQelvoControl/default";

// Exit statuses the tools give for a failed call, as for their other commands.
inline constexpr int kServiceStatus = 1;   // absent, died, or failed
inline constexpr int kArgumentStatus = 2;  // refused as a bad argument

// Why a call did not work: a one-line message and the exit status it calls for. Empty: worked.
struct ControlError {
    std::string message;
    int status = 0;
    explicit operator bool() const { return status != 0; }
};

// An ok status gives no error; EX_ILLEGAL_ARGUMENT gives "<what> refused: <the service's
// message>" with kArgumentStatus; anything else (a dead service, a security refusal) gives
// kServiceStatus.
ControlError control_error(const ::ndk::ScopedAStatus& status, const char* what);

class ControlClient {
  public:
    // Looks the instance up, retrying until `wait` has passed (0: one look). nullopt with a
    // one-line reason when it is not registered.
    static std::optional<ControlClient> find(std::chrono::milliseconds wait, std::string* error);

    // The service's description: one JSON object (docs/scenarios.md lists its fields).
    ControlError describe(std::string* json) const;
    // Sends a scenario with its trace files; the service parses and may refuse it.
    ControlError load_scenario(const ScenarioUpload& upload) const;
    // Degrees; over_s 0 holds the pose now, more rotates there over that time.
    ControlError set_pose(double azimuth_deg, double pitch_deg, double roll_deg,
                          double over_s) const;
    ControlError use_handheld() const;

  private:
    explicit ControlClient(std::shared_ptr<IQelvoControl> control)
        : control_(std::move(control)) {}
    std::shared_ptr<IQelvoControl> control_;
};

}  // namespace qelvo::client
