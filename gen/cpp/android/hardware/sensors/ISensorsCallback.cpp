// ISensorsCallback: the binder class, the stub's transaction function, interface references,
// the default implementation and the proxy.
#include "android/hardware/sensors/ISensorsCallback.h"

#include <cstring>
#include <optional>

#include "android/hardware/sensors/BnSensorsCallback.h"
#include "android/hardware/sensors/BpSensorsCallback.h"
#include "qelvo/gen/assertion.h"
#include "qelvo/gen/binder_calls.h"

namespace aidl::android::hardware::sensors {

using ::ndk::ScopedAStatus;
using ::qelvo::gen::no_results;
using ::qelvo::gen::read_args;
using ::qelvo::gen::read_no_results;
using ::qelvo::gen::write_args;
using ::qelvo::gen::write_reply;

// Decodes the request into fresh locals, calls the operation only when every argument decoded,
// then replies.
binder_status_t _aidl_android_hardware_sensors_ISensorsCallback_onTransact(AIBinder* binder,
                                                                           transaction_code_t code,
                                                                           const AParcel* in,
                                                                           AParcel* out) {
    // Keeps the object alive for the whole transaction.
    std::shared_ptr<ISensorsCallback> impl =
        std::static_pointer_cast<ISensorsCallback>(::ndk::ICInterface::asInterface(binder));
    // An empty pointer ends the transaction as a dead object before any argument is read or any
    // reply is written.
    if (impl == nullptr) return STATUS_DEAD_OBJECT;
    binder_status_t s = STATUS_OK;
    switch (code) {
        case ISensorsCallback::TRANSACTION_onDynamicSensorsConnected: {
            std::vector<SensorInfo> in_sensorInfos;
            // A decoding failure becomes the transaction's own result: the operation never runs
            // and no status header is written, so the proxy sees a transport error rather than an
            // operation error.
            if (s = read_args(in, &in_sensorInfos); s != STATUS_OK) return s;
            // The operation's status goes into the reply header, where an error counts as a
            // successful transaction; no_results adds nothing after an OK header because this
            // operation returns nothing.
            return write_reply(out, impl->onDynamicSensorsConnected(in_sensorInfos), no_results);
        }
        case ISensorsCallback::TRANSACTION_onDynamicSensorsDisconnected: {
            std::vector<int32_t> in_sensorHandles;
            if (s = read_args(in, &in_sensorHandles); s != STATUS_OK) return s;
            return write_reply(out, impl->onDynamicSensorsDisconnected(in_sensorHandles),
                               no_results);
        }
        // On the proxy side, call_remote answers this code from the default implementation when
        // one is set.
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// Made once during static initialisation. createBinder and fromBinder both use this handle, so a
// binder made under another class with the same descriptor fails association and takes the
// same-descriptor path in fromBinder.
AIBinder_Class* const _g_aidl_android_hardware_sensors_ISensorsCallback_clazz =
    ::ndk::ICInterface::defineClass(ISensorsCallback::descriptor,
                                    _aidl_android_hardware_sensors_ISensorsCallback_onTransact);

// Starts empty, so proxies fall back to nothing until setDefaultImpl succeeds.
std::shared_ptr<ISensorsCallback> ISensorsCallback::default_impl = nullptr;

::ndk::SpAIBinder BnSensorsCallback::createBinder() {
    // The user data must be the ICInterface pointer, because asInterface in the transaction
    // function recovers the object from it.
    auto* self = static_cast<::ndk::ICInterface*>(this);
    return ::ndk::SpAIBinder(AIBinder_new(_g_aidl_android_hardware_sensors_ISensorsCallback_clazz,
                                          static_cast<void*>(self)));
}

std::shared_ptr<ISensorsCallback> ISensorsCallback::fromBinder(const ::ndk::SpAIBinder& binder) {
    // Association fails when the binder already carries a different class.
    if (!AIBinder_associateClass(binder.get(),
                                 _g_aidl_android_hardware_sensors_ISensorsCallback_clazz)) {
        // Another class of the same interface (say, defined twice): talk to it as a proxy.
        const AIBinder_Class* other = AIBinder_getClass(binder.get());
        // A class without a descriptor or with another interface's descriptor yields an empty
        // pointer, not a proxy.
        if (other != nullptr && std::strcmp(AIBinder_Class_getDescriptor(other), descriptor) == 0) {
            return ::ndk::SharedRefBase::make<BpSensorsCallback>(binder);
        }
        return nullptr;
    }
    // A binder made by this process's createBinder gives back the local object, so calls skip
    // parceling.
    std::shared_ptr<::ndk::ICInterface> local = ::ndk::ICInterface::asInterface(binder.get());
    if (local != nullptr) return std::static_pointer_cast<ISensorsCallback>(local);
    return ::ndk::SharedRefBase::make<BpSensorsCallback>(binder);
}

binder_status_t ISensorsCallback::writeToParcel(AParcel* parcel,
                                                const std::shared_ptr<ISensorsCallback>& instance) {
    // An empty pointer is written as a null binder, which readFromParcel accepts.
    return AParcel_writeStrongBinder(parcel, instance ? instance->asBinder().get() : nullptr);
}

binder_status_t ISensorsCallback::readFromParcel(const AParcel* parcel,
                                                 std::shared_ptr<ISensorsCallback>* instance) {
    ::ndk::SpAIBinder binder;
    // On a read failure the status is returned and *instance is left unchanged.
    binder_status_t status = ::ndk::AParcel_readNullableStrongBinder(parcel, &binder);
    if (status != STATUS_OK) return status;
    *instance = fromBinder(binder);
    return STATUS_OK;
}

bool ISensorsCallback::setDefaultImpl(const std::shared_ptr<ISensorsCallback>& impl) {
    // Aborts on any second call, even with an empty impl; but setDefaultImpl(nullptr) first
    // returns false and leaves the slot empty, so a later real set still succeeds.
    if (ISensorsCallback::default_impl) {
        ::qelvo::gen::assertion_failed("!ISensorsCallback::default_impl");
    }
    if (!impl) return false;
    ISensorsCallback::default_impl = impl;
    return true;
}

// Returns the stored pointer itself; the proxies copy it into a local shared_ptr before calling
// through it.
const std::shared_ptr<ISensorsCallback>& ISensorsCallback::getDefaultImpl() {
    return ISensorsCallback::default_impl;
}

// Answering as an unknown transaction makes a caller treat this object like a peer that lacks the
// operation.
ScopedAStatus ISensorsCallbackDefault::onDynamicSensorsConnected(const std::vector<SensorInfo>&) {
    return ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
ScopedAStatus ISensorsCallbackDefault::onDynamicSensorsDisconnected(const std::vector<int32_t>&) {
    return ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
::ndk::SpAIBinder ISensorsCallbackDefault::asBinder() { return ::ndk::SpAIBinder(); }
// Has no binder, so it is never treated as remote.
bool ISensorsCallbackDefault::isRemote() { return false; }

ScopedAStatus BpSensorsCallback::onDynamicSensorsConnected(
    const std::vector<SensorInfo>& in_sensorInfos) {
    // The fallback captures in_sensorInfos by reference; that is valid because call_remote runs it
    // before this method returns, and only after the peer reported the code as unknown.
    return ::qelvo::gen::call_remote(asBinder(), TRANSACTION_onDynamicSensorsConnected,
                                     write_args(in_sensorInfos), read_no_results,
                                     [&]() -> std::optional<ScopedAStatus> {
                                         // The local copy keeps the default implementation alive
                                         // for the whole call.
                                         std::shared_ptr<ISensorsCallback> d = getDefaultImpl();
                                         // nullopt lets call_remote return the unknown-transaction
                                         // status itself.
                                         if (d == nullptr) return std::nullopt;
                                         return d->onDynamicSensorsConnected(in_sensorInfos);
                                     });
}

ScopedAStatus BpSensorsCallback::onDynamicSensorsDisconnected(
    const std::vector<int32_t>& in_sensorHandles) {
    // Same call path as onDynamicSensorsConnected, writing the handle list as an int32 vector.
    return ::qelvo::gen::call_remote(asBinder(), TRANSACTION_onDynamicSensorsDisconnected,
                                     write_args(in_sensorHandles), read_no_results,
                                     [&]() -> std::optional<ScopedAStatus> {
                                         std::shared_ptr<ISensorsCallback> d = getDefaultImpl();
                                         if (d == nullptr) return std::nullopt;
                                         return d->onDynamicSensorsDisconnected(in_sensorHandles);
                                     });
}

}  // namespace aidl::android::hardware::sensors
