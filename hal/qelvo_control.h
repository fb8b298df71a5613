// QelvoControl: the IQelvoControl implementation, commanding the motion of one QelvoSensors.
//
// Every operation runs on a binder thread and builds what it installs there (parsing, reading
// trace descriptors, laying out and warming the source), so the pump only swaps a pointer.
// Callers whose uid differs from this process's are refused with EX_SECURITY. A refused
// operation leaves the running motion as it was. Nothing is thrown out of an operation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scenario/orientation.h"
#include "engine/scenario/scenario.h"
#include "hal/qelvo_sensors.h"
#include "qelvo/mutex.h"
#include "vendor/qelvo/sensors/BnQelvoControl.h"

namespace qelvo {

class QelvoControl : public ::aidl::vendor::qelvo::sensors::BnQelvoControl {
  public:
    using NativeHandle = ::aidl::android::hardware::common::NativeHandle;

    explicit QelvoControl(std::shared_ptr<QelvoSensors> sensors);

    ::ndk::ScopedAStatus describe(std::string* _aidl_return) override;
    // The document is refused when it fails to parse (larger than 64 KiB among the reasons),
    // when a replay names a trace that is not in `traceNames`, when that trace's descriptor is
    // not a regular file of at most 16 MiB, when the traces' samples together would take more
    // than 64 MiB, and when it names a mode other than the running one (chosen at start). Traces
    // are parsed from their descriptors a block at a time; the replaced source is freed and
    // its memory given back to the system before the call returns (once the pump runs).
    ::ndk::ScopedAStatus loadScenario(const std::string& in_text,
                                      const std::vector<std::string>& in_traceNames,
                                      const NativeHandle& in_traces) override;
    ::ndk::ScopedAStatus setPose(double in_azimuthDeg, double in_pitchDeg, double in_rollDeg,
                                 double in_overSeconds) override;
    ::ndk::ScopedAStatus useHandheld() override;
    // Refused with EX_ILLEGAL_ARGUMENT when no profile is served or `in_name` names none of its
    // dynamic sensors; connecting a connected sensor (or disconnecting a disconnected one) is ok
    // and announces nothing.
    ::ndk::ScopedAStatus setDynamicSensorConnected(const std::string& in_name,
                                                   bool in_connected) override;
    // Refused with EX_ILLEGAL_ARGUMENT, a message naming the key, for an unknown kind or a
    // duration or intensity out of range (engine/scenario/gestures.h). Starts from the
    // orientation of the source it replaces, as setPose does.
    ::ndk::ScopedAStatus playGesture(const std::string& in_kind, double in_durationS,
                                     double in_intensity) override;

  private:
    // Seconds since the pump started, 0 before.
    double t_now() const;
    // The t of `info`'s source now on its own timeline; nullopt while the pump has not taken it.
    std::optional<double> source_t_now(const QelvoSensors::SourceInfo& info) const;
    // The orientation of the playing source at its own t now. Under command_mutex_.
    scenario::Quat orientation_now() const;
    // Installs a timeline built in code (no document), described as `name` with the `recipe`
    // that rebuilds it (engine/scenario/recipe.h). Under command_mutex_.
    void play_built(std::shared_ptr<const scenario::Scenario> timeline, std::string name,
                    std::string recipe);

    std::shared_ptr<QelvoSensors> sensors_;
    // One command at a time, so a setPose reads the orientation of the source it replaces. It
    // guards no member: what it orders lives in the sensors object's motion slot.
    Mutex command_mutex_;
};

}  // namespace qelvo
