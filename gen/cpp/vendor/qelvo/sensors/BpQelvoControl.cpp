// IQelvoControl proxy: one synchronous transaction per operation. The traces handle travels
// as a required record (marker 1, then the record).
#include "vendor/qelvo/sensors/BpQelvoControl.h"

#include <optional>

#include "qelvo/gen/binder_calls.h"
#include "qelvo/gen/parcel_fields.h"

namespace aidl::vendor::qelvo::sensors {

namespace {

using ::ndk::ScopedAStatus;
using ::qelvo::gen::read_no_results;
using ::qelvo::gen::write_args;

// The default implementation's answer, when one is set.
template <typename Op>
auto fallback(Op op) {
    // The lambda holds a copy of op, while op captures the caller's arguments by reference; this
    // holds because call_remote runs the fallback before the operation returns.
    return [op]() -> std::optional<ScopedAStatus> {
        // The local copy keeps the default implementation alive while it answers.
        std::shared_ptr<IQelvoControl> impl = IQelvoControl::getDefaultImpl();
        // nullopt makes call_remote return the unknown-transaction status.
        if (impl == nullptr) return std::nullopt;
        return op(*impl);
    };
}

}  // namespace

// The string is read into *_aidl_return only after an OK status header; a failing read returns its
// code and may leave the string partly written. The fallback writes through the same pointer.
ScopedAStatus BpQelvoControl::describe(std::string* _aidl_return) {
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_describe, write_args(),
        [_aidl_return](const AParcel* out) { return ::qelvo::gen::read_field(out, _aidl_return); },
        fallback([&](IQelvoControl& d) { return d.describe(_aidl_return); }));
}

ScopedAStatus BpQelvoControl::loadScenario(
    const std::string& in_text, const std::vector<std::string>& in_traceNames,
    const ::aidl::android::hardware::common::NativeHandle& in_traces) {
    // Written in the order text, trace names, traces, with traces as a required record; a stub
    // must read them in that order.
    return ::qelvo::gen::call_remote(asBinder(), TRANSACTION_loadScenario,
                                     write_args(in_text, in_traceNames, in_traces), read_no_results,
                                     fallback([&](IQelvoControl& d) {
                                         return d.loadScenario(in_text, in_traceNames, in_traces);
                                     }));
}

// Four doubles, written in parameter order; no results come back.
ScopedAStatus BpQelvoControl::setPose(double in_azimuthDeg, double in_pitchDeg, double in_rollDeg,
                                      double in_overSeconds) {
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_setPose,
        write_args(in_azimuthDeg, in_pitchDeg, in_rollDeg, in_overSeconds), read_no_results,
        fallback([&](IQelvoControl& d) {
            return d.setPose(in_azimuthDeg, in_pitchDeg, in_rollDeg, in_overSeconds);
        }));
}

// With no arguments, the request holds only what AIBinder_prepareTransaction writes.
ScopedAStatus BpQelvoControl::useHandheld() {
    return ::qelvo::gen::call_remote(asBinder(), TRANSACTION_useHandheld, write_args(),
                                     read_no_results,
                                     fallback([&](IQelvoControl& d) { return d.useHandheld(); }));
}

// The flag travels as a parcel bool after the name string.
ScopedAStatus BpQelvoControl::setDynamicSensorConnected(const std::string& in_name,
                                                       bool in_connected) {
    return ::qelvo::gen::call_remote(asBinder(), TRANSACTION_setDynamicSensorConnected,
                                     write_args(in_name, in_connected), read_no_results,
                                     fallback([&](IQelvoControl& d) {
                                         return d.setDynamicSensorConnected(in_name, in_connected);
                                     }));
}

// Written as kind, duration, intensity; the stub reads them in the same order.
ScopedAStatus BpQelvoControl::playGesture(const std::string& in_kind, double in_durationS,
                                          double in_intensity) {
    return ::qelvo::gen::call_remote(asBinder(), TRANSACTION_playGesture,
                                     write_args(in_kind, in_durationS, in_intensity),
                                     read_no_results, fallback([&](IQelvoControl& d) {
                                         return d.playGesture(in_kind, in_durationS, in_intensity);
                                     }));
}

}  // namespace aidl::vendor::qelvo::sensors
