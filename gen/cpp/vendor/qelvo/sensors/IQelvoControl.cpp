// IQelvoControl: the binder class, the stub's transaction function, interface references and
// the default implementation.
#include "vendor/qelvo/sensors/IQelvoControl.h"

#include <cstring>

#include "qelvo/gen/assertion.h"
#include "qelvo/gen/binder_calls.h"
#include "vendor/qelvo/sensors/BnQelvoControl.h"
#include "vendor/qelvo/sensors/BpQelvoControl.h"

namespace aidl::vendor::qelvo::sensors {

namespace {
using ::qelvo::gen::no_results;
using ::qelvo::gen::read_args;
using ::qelvo::gen::write_reply;
}  // namespace

// Decodes the request into fresh locals, calls the operation only when every argument decoded,
// then replies. The locals, and the descriptors they own, go when the case returns.
binder_status_t _aidl_vendor_qelvo_sensors_IQelvoControl_onTransact(AIBinder* binder,
                                                                    transaction_code_t code,
                                                                    const AParcel* in,
                                                                    AParcel* out) {
    // asInterface gives back the object whose pointer createBinder stored in the binder; when it
    // yields null, the call is answered as a dead object.
    std::shared_ptr<IQelvoControl> impl =
        std::static_pointer_cast<IQelvoControl>(::ndk::ICInterface::asInterface(binder));
    if (impl == nullptr) return STATUS_DEAD_OBJECT;
    // Holds the decode status for the cases that read arguments.
    binder_status_t s = STATUS_OK;
    switch (code) {
        case IQelvoControl::TRANSACTION_describe: {
            std::string _aidl_return;
            // The operation runs as an argument of write_reply, so _aidl_return is filled before
            // the lambda serializes it into the reply.
            return write_reply(out, impl->describe(&_aidl_return), [&](AParcel* o) {
                return ::qelvo::gen::write_field(o, _aidl_return);
            });
        }
        case IQelvoControl::TRANSACTION_loadScenario: {
            std::string in_text;
            std::vector<std::string> in_traceNames;
            ::aidl::android::hardware::common::NativeHandle in_traces;
            // read_args decodes the arguments in the order their pointers are passed. When a
            // decode fails, its status is returned without calling loadScenario and without
            // writing a reply.
            if (s = read_args(in, &in_text, &in_traceNames, &in_traces); s != STATUS_OK) return s;
            return write_reply(out, impl->loadScenario(in_text, in_traceNames, in_traces),
                               no_results);
        }
        case IQelvoControl::TRANSACTION_setPose: {
            double in_azimuthDeg = 0;
            double in_pitchDeg = 0;
            double in_rollDeg = 0;
            double in_overSeconds = 0;
            // The four doubles are read in the order azimuth, pitch, roll, overSeconds; a caller
            // must write them in that same order.
            s = read_args(in, &in_azimuthDeg, &in_pitchDeg, &in_rollDeg, &in_overSeconds);
            if (s != STATUS_OK) return s;
            return write_reply(
                out, impl->setPose(in_azimuthDeg, in_pitchDeg, in_rollDeg, in_overSeconds),
                no_results);
        }
        // This operation takes no arguments, so nothing is decoded and no locals are needed.
        case IQelvoControl::TRANSACTION_useHandheld:
            return write_reply(out, impl->useHandheld(), no_results);
        case IQelvoControl::TRANSACTION_setDynamicSensorConnected: {
            std::string in_name;
            bool in_connected = false;
            if (s = read_args(in, &in_name, &in_connected); s != STATUS_OK) return s;
            return write_reply(out, impl->setDynamicSensorConnected(in_name, in_connected),
                               no_results);
        }
        case IQelvoControl::TRANSACTION_playGesture: {
            std::string in_kind;
            double in_durationS = 0.0;
            double in_intensity = 0.0;
            // If the kind, duration or intensity fails to decode, playGesture is never called.
            s = read_args(in, &in_kind, &in_durationS, &in_intensity);
            if (s != STATUS_OK) return s;
            return write_reply(out, impl->playGesture(in_kind, in_durationS, in_intensity),
                               no_results);
        }
        default:
            // Any code other than these six constants, such as an interface version or hash query,
            // ends up here.
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// The class is built once during static initialization and ties the descriptor to onTransact.
// createBinder makes its binders with this class, and fromBinder matches incoming binders against
// it.
AIBinder_Class* const _g_aidl_vendor_qelvo_sensors_IQelvoControl_clazz =
    ::ndk::ICInterface::defineClass(IQelvoControl::descriptor,
                                    _aidl_vendor_qelvo_sensors_IQelvoControl_onTransact);

// Stays empty until setDefaultImpl succeeds.
std::shared_ptr<IQelvoControl> IQelvoControl::default_impl = nullptr;

::ndk::SpAIBinder BnQelvoControl::createBinder() {
    // Converting to the ICInterface base before void* stores the address that asInterface later
    // reads back as an ICInterface.
    auto* self = static_cast<::ndk::ICInterface*>(this);
    return ::ndk::SpAIBinder(
        AIBinder_new(_g_aidl_vendor_qelvo_sensors_IQelvoControl_clazz, static_cast<void*>(self)));
}

std::shared_ptr<IQelvoControl> IQelvoControl::fromBinder(const ::ndk::SpAIBinder& binder) {
    // Association fails when the binder already carries a different class.
    if (!AIBinder_associateClass(binder.get(), _g_aidl_vendor_qelvo_sensors_IQelvoControl_clazz)) {
        // Another class of the same interface: talk to it as a proxy.
        const AIBinder_Class* other = AIBinder_getClass(binder.get());
        // If the other class has the same descriptor, it is this interface from a different class
        // object, so it is wrapped in a proxy. AIBinder_getClass may return null, and that case
        // falls through to the empty result.
        if (other != nullptr && std::strcmp(AIBinder_Class_getDescriptor(other), descriptor) == 0) {
            return ::ndk::SharedRefBase::make<BpQelvoControl>(binder);
        }
        return nullptr;
    }
    // asInterface returns an object only for a binder that lives in this process with this class.
    // Any other binder is reached through a proxy.
    std::shared_ptr<::ndk::ICInterface> local = ::ndk::ICInterface::asInterface(binder.get());
    if (local != nullptr) return std::static_pointer_cast<IQelvoControl>(local);
    return ::ndk::SharedRefBase::make<BpQelvoControl>(binder);
}

binder_status_t IQelvoControl::writeToParcel(AParcel* parcel,
                                             const std::shared_ptr<IQelvoControl>& instance) {
    // An empty instance is written as a null binder.
    return AParcel_writeStrongBinder(parcel, instance ? instance->asBinder().get() : nullptr);
}

binder_status_t IQelvoControl::readFromParcel(const AParcel* parcel,
                                              std::shared_ptr<IQelvoControl>* instance) {
    ::ndk::SpAIBinder binder;
    // Because the read is nullable, a null binder still reads as success. The result is then
    // passed to fromBinder.
    binder_status_t status = ::ndk::AParcel_readNullableStrongBinder(parcel, &binder);
    if (status != STATUS_OK) return status;
    *instance = fromBinder(binder);
    return STATUS_OK;
}

bool IQelvoControl::setDefaultImpl(const std::shared_ptr<IQelvoControl>& impl) {
    // A second call reaches assertion_failed before the empty-impl check, so even an empty impl
    // aborts once a default is set.
    if (IQelvoControl::default_impl) {
        ::qelvo::gen::assertion_failed("!IQelvoControl::default_impl");
    }
    // An empty impl leaves default_impl as it was.
    if (!impl) return false;
    IQelvoControl::default_impl = impl;
    return true;
}

const std::shared_ptr<IQelvoControl>& IQelvoControl::getDefaultImpl() {
    return IQelvoControl::default_impl;
}

namespace {
::ndk::ScopedAStatus unknown_transaction() {
    // This is a transport status, not an exception code, which matches what onTransact returns for
    // unknown codes.
    return ::ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
}  // namespace

::ndk::ScopedAStatus IQelvoControlDefault::describe(std::string*) { return unknown_transaction(); }
::ndk::ScopedAStatus IQelvoControlDefault::loadScenario(
    const std::string&, const std::vector<std::string>&,
    const ::aidl::android::hardware::common::NativeHandle&) {
    return unknown_transaction();
}
::ndk::ScopedAStatus IQelvoControlDefault::setPose(double, double, double, double) {
    return unknown_transaction();
}
::ndk::ScopedAStatus IQelvoControlDefault::useHandheld() { return unknown_transaction(); }
::ndk::ScopedAStatus IQelvoControlDefault::setDynamicSensorConnected(const std::string&, bool) {
    return unknown_transaction();
}
::ndk::ScopedAStatus IQelvoControlDefault::playGesture(const std::string&, double, double) {
    return unknown_transaction();
}
::ndk::SpAIBinder IQelvoControlDefault::asBinder() { return ::ndk::SpAIBinder(); }
// This object has no binder of its own, so it is never remote.
bool IQelvoControlDefault::isRemote() { return false; }

}  // namespace aidl::vendor::qelvo::sensors
