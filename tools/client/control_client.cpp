/*
 * Maps binder statuses to Error values and exit codes, finds the control interface, and forwards
 * each control call to it. Every call after find goes through control_, and its ScopedAStatus
 * passes through control_status, so callers get a message starting with the call's name together
 * with the status's exception code. load_scenario is the only call that checks its input before
 * sending.
 */
#include "tools/client/control_client.h"

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <utility>

#include "android/hardware/common/NativeHandle.h"
#include "engine/scenario/text_lines.h"
#include "tools/client/service_lookup.h"

namespace qelvo::client {

int exit_status(const Error& error) {
    return error.exception_code == EX_ILLEGAL_ARGUMENT ? kArgumentStatus : kServiceStatus;
}

// An ok status gives a default Status; every Error keeps the binder exception code, so exit_status
// can later tell refusals from failures.
Status control_status(const ::ndk::ScopedAStatus& status, const char* what) {
    if (status.isOk()) return {};
    const int32_t code = status.getExceptionCode();
    if (code == EX_ILLEGAL_ARGUMENT) {
        return Error{std::string(what) + " refused: " + status.getMessage(), code};
    }
    // A transaction that failed with STATUS_DEAD_OBJECT means the service process is gone; it is
    // checked before the generic case to give a plain message.
    if (code == EX_TRANSACTION_FAILED && status.getStatus() == STATUS_DEAD_OBJECT) {
        return Error{std::string(what) + " failed: the service died", code};
    }
    return Error{std::string(what) + " failed: " + status.getDescription(), code};
}

Result<ControlClient> ControlClient::find(std::chrono::milliseconds wait) {
    ::ndk::SpAIBinder binder;
    // The instance name, wait, and the hint text all go to find_interface; the binder object it
    // reports comes back through the last argument.
    Result<std::shared_ptr<IQelvoControl>> control = find_interface<IQelvoControl>(
        kControlInstance, wait,
        "is qelvo-sensors-service running, with qelvo-servicemanager, in the same "
        "QELVO_BINDER_DIR?",
        &binder);
    // A lookup failure is returned unchanged, with find_interface's own message.
    if (!control) return control.error();
    return ControlClient(std::move(control).value());
}

Result<std::string> ControlClient::describe() const {
    std::string json;
    if (Status s = control_status(control_->describe(&json), "describe"); !s) return s.error();
    return json;
}

Status ControlClient::load_scenario(const ScenarioUpload& upload) const {
    // Refused here as the service would refuse it: a larger document is not sent at all (past
    // one transaction's size it would fail as a transport error instead).
    if (upload.text.size() > scenario::kMaxScenarioBytes) {
        // EX_ILLEGAL_ARGUMENT here makes exit_status give kArgumentStatus (2), the same as if the
        // service had refused the document itself.
        return Error{"loadScenario refused: scenario is larger than 64 KiB", EX_ILLEGAL_ARGUMENT};
    }
    ::aidl::android::hardware::common::NativeHandle traces;
    // Each fd is duplicated into the handle, so the upload's own descriptors stay open after the
    // call.
    for (const auto& fd : upload.trace_fds) traces.fds.push_back(fd.dup());
    return control_status(control_->loadScenario(upload.text, upload.trace_names, traces),
                          "loadScenario");
}

Status ControlClient::set_pose(double azimuth_deg, double pitch_deg, double roll_deg,
                               double over_s) const {
    return control_status(control_->setPose(azimuth_deg, pitch_deg, roll_deg, over_s), "setPose");
}

Status ControlClient::use_handheld() const {
    return control_status(control_->useHandheld(), "useHandheld");
}

Status ControlClient::set_dynamic_connected(const std::string& name, bool connected) const {
    return control_status(control_->setDynamicSensorConnected(name, connected),
                          "setDynamicSensorConnected");
}

Status ControlClient::play_gesture(const std::string& kind, double duration_s,
                                   double intensity) const {
    return control_status(control_->playGesture(kind, duration_s, intensity), "playGesture");
}

}  // namespace qelvo::client
