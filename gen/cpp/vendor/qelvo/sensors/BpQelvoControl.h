// Proxy of a remote IQelvoControl: each operation is one synchronous transaction; a transport
// failure comes back as a status carrying its code.
#pragma once

#include <android/binder_interface_utils.h>

#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace aidl::vendor::qelvo::sensors {

class BpQelvoControl : public ::ndk::BpCInterface<IQelvoControl> {
  public:
    explicit BpQelvoControl(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}
    ~BpQelvoControl() override = default;

    ::ndk::ScopedAStatus describe(std::string* _aidl_return) override;
    ::ndk::ScopedAStatus loadScenario(
        const std::string& in_text, const std::vector<std::string>& in_traceNames,
        const ::aidl::android::hardware::common::NativeHandle& in_traces) override;
    ::ndk::ScopedAStatus setPose(double in_azimuthDeg, double in_pitchDeg, double in_rollDeg,
                                 double in_overSeconds) override;
    ::ndk::ScopedAStatus useHandheld() override;
    ::ndk::ScopedAStatus setDynamicSensorConnected(const std::string& in_name,
                                                   bool in_connected) override;
    ::ndk::ScopedAStatus playGesture(const std::string& in_kind, double in_durationS,
                                     double in_intensity) override;
};

}  // namespace aidl::vendor::qelvo::sensors
