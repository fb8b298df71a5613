#include "tools/client/control_client.h"

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <utility>

#include "android/hardware/common/NativeHandle.h"
#include "tools/client/service_lookup.h"

namespace qelvo::client {

ControlError control_error(const ::ndk::ScopedAStatus& status, const char* what) {
    if (status.isOk()) return {};
    if (status.getExceptionCode() == EX_ILLEGAL_ARGUMENT) {
        return {std::string(what) + " refused: " + status.getMessage(), kArgumentStatus};
    }
    if (status.getExceptionCode() == EX_TRANSACTION_FAILED &&
        status.getStatus() == STATUS_DEAD_OBJECT) {
        return {std::string(what) + " failed: the service died", kServiceStatus};
    }
    return {std::string(what) + " failed: " + status.getDescription(), kServiceStatus};
}

std::optional<ControlClient> ControlClient::find(std::chrono::milliseconds wait,
                                                 std::string* error) {
    ::ndk::SpAIBinder binder;
    std::shared_ptr<IQelvoControl> control = find_interface<IQelvoControl>(
        kControlInstance, wait,
        "is qelvo-sensors-service running, with qelvo-servicemanager, in the same "
        "QELVO_BINDER_DIR?",
        &binder, error);
    if (control == nullptr) return std::nullopt;
    return ControlClient(std::move(control));
}

ControlError ControlClient::describe(std::string* json) const {
    return control_error(control_->describe(json), "describe");
}

ControlError ControlClient::load_scenario(const ScenarioUpload& upload) const {
    ::aidl::android::hardware::common::NativeHandle traces;
    for (const auto& fd : upload.trace_fds) traces.fds.push_back(fd.dup());
    return control_error(control_->loadScenario(upload.text, upload.trace_names, traces),
                         "loadScenario");
}

ControlError ControlClient::set_pose(double azimuth_deg, double pitch_deg, double roll_deg,
                                     double over_s) const {
    return control_error(control_->setPose(azimuth_deg, pitch_deg, roll_deg, over_s), "setPose");
}

ControlError ControlClient::use_handheld() const {
    return control_error(control_->useHandheld(), "useHandheld");
}

}  // namespace qelvo::client
