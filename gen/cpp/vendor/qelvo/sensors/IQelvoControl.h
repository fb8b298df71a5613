// vendor.qelvo.sensors.IQelvoControl: commands the motion the sensors service plays.
//
// No interface version or hash transactions. Operations may run on any binder thread, several
// at once; an implementation does its own locking. Arguments decoded from a transaction (and
// the descriptors of `traces`) live only until the operation returns.
#pragma once

#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <memory>
#include <string>
#include <vector>

#include "android/hardware/common/NativeHandle.h"

namespace aidl::vendor::qelvo::sensors {

class IQelvoControlDefault;

class IQelvoControl : public ::ndk::ICInterface {
  public:
    using DefaultImpl = IQelvoControlDefault;
    static constexpr const char* descriptor = "vendor.qelvo.sensors.IQelvoControl";

    static constexpr transaction_code_t TRANSACTION_describe = FIRST_CALL_TRANSACTION + 0;
    static constexpr transaction_code_t TRANSACTION_loadScenario = FIRST_CALL_TRANSACTION + 1;
    static constexpr transaction_code_t TRANSACTION_setPose = FIRST_CALL_TRANSACTION + 2;
    static constexpr transaction_code_t TRANSACTION_useHandheld = FIRST_CALL_TRANSACTION + 3;
    static constexpr transaction_code_t TRANSACTION_setDynamicSensorConnected =
        FIRST_CALL_TRANSACTION + 4;
    static constexpr transaction_code_t TRANSACTION_playGesture = FIRST_CALL_TRANSACTION + 5;

    IQelvoControl() = default;
    ~IQelvoControl() override = default;

    // The object behind a binder: the local object itself, a proxy for a remote (or same-named)
    // one, or empty for a null or foreign binder.
    static std::shared_ptr<IQelvoControl> fromBinder(const ::ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<IQelvoControl>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<IQelvoControl>* instance);
    // Where proxies turn when the remote side does not know a transaction. Set it at most once
    // (a second set aborts); returns false for an empty `impl`.
    static bool setDefaultImpl(const std::shared_ptr<IQelvoControl>& impl);
    static const std::shared_ptr<IQelvoControl>& getDefaultImpl();

    // The current device as one JSON object.
    virtual ::ndk::ScopedAStatus describe(std::string* _aidl_return) = 0;
    // A scenario document; a replay's file is one of `in_traceNames`, read from the descriptor
    // at the same index of `in_traces.fds`.
    virtual ::ndk::ScopedAStatus loadScenario(
        const std::string& in_text, const std::vector<std::string>& in_traceNames,
        const ::aidl::android::hardware::common::NativeHandle& in_traces) = 0;
    // A pose now (overSeconds 0) or reached from the current orientation over that time.
    virtual ::ndk::ScopedAStatus setPose(double in_azimuthDeg, double in_pitchDeg,
                                         double in_rollDeg, double in_overSeconds) = 0;
    virtual ::ndk::ScopedAStatus useHandheld() = 0;
    // Connects or disconnects a dynamic sensor, named by its profile name or its handle as text.
    virtual ::ndk::ScopedAStatus setDynamicSensorConnected(const std::string& in_name,
                                                           bool in_connected) = 0;
    // Plays a built-in gesture from the current orientation back to it (durationS 0: the
    // gesture's own length).
    virtual ::ndk::ScopedAStatus playGesture(const std::string& in_kind, double in_durationS,
                                             double in_intensity) = 0;

  private:
    static std::shared_ptr<IQelvoControl> default_impl;
};

// Answers every operation with STATUS_UNKNOWN_TRANSACTION; has no binder.
class IQelvoControlDefault : public IQelvoControl {
  public:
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
    ::ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::qelvo::sensors
