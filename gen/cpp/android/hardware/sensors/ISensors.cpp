// ISensors: the binder class, the stub's transaction function, interface references and the
// default implementation.
#include "android/hardware/sensors/ISensors.h"

#include <cstring>

#include "android/hardware/sensors/BnSensors.h"
#include "android/hardware/sensors/BpSensors.h"
#include "qelvo/gen/assertion.h"
#include "qelvo/gen/binder_calls.h"
#include "qelvo/gen/parcel_framing.h"

namespace aidl::android::hardware::sensors {

namespace {

using ::qelvo::gen::no_results;
using ::qelvo::gen::read_args;
using ::qelvo::gen::write_reply;

// The lambda captures value by reference, so it reads the variable when it runs rather than when
// it is built. In the cases below, it therefore writes the _aidl_return that the operation has
// already filled, whatever order write_reply's arguments are evaluated in; the variable must
// outlive the lambda.
auto write_int32(const int32_t& value) {
    return [&value](AParcel* out) { return AParcel_writeInt32(out, value); };
}

}  // namespace

// Decodes the request into fresh locals, calls the operation only when every argument decoded,
// then replies. The locals, and the descriptors they own, go when the case returns.
binder_status_t _aidl_android_hardware_sensors_ISensors_onTransact(AIBinder* binder,
                                                                   transaction_code_t code,
                                                                   const AParcel* in,
                                                                   AParcel* out) {
    // Keeps the object alive for the whole transaction.
    std::shared_ptr<ISensors> impl =
        std::static_pointer_cast<ISensors>(::ndk::ICInterface::asInterface(binder));
    // A binder whose object is gone gets STATUS_DEAD_OBJECT before any argument is decoded.
    if (impl == nullptr) return STATUS_DEAD_OBJECT;
    binder_status_t s = STATUS_OK;
    switch (code) {
        case ISensors::TRANSACTION_activate: {
            int32_t in_sensorHandle = 0;
            bool in_enabled = false;
            // A decode failure returns its status straight away: the operation is not called and
            // nothing is written to out.
            if (s = read_args(in, &in_sensorHandle, &in_enabled); s != STATUS_OK) return s;
            // activate has no out values, so no_results is passed as the result writer.
            return write_reply(out, impl->activate(in_sensorHandle, in_enabled), no_results);
        }
        case ISensors::TRANSACTION_batch: {
            int32_t in_sensorHandle = 0;
            int64_t in_samplingPeriodNs = 0;
            int64_t in_maxReportLatencyNs = 0;
            s = read_args(in, &in_sensorHandle, &in_samplingPeriodNs, &in_maxReportLatencyNs);
            if (s != STATUS_OK) return s;
            return write_reply(
                out, impl->batch(in_sensorHandle, in_samplingPeriodNs, in_maxReportLatencyNs),
                no_results);
        }
        case ISensors::TRANSACTION_configDirectReport: {
            int32_t in_sensorHandle = 0;
            int32_t in_channelHandle = 0;
            // RateLevel(0) equals STOP; it only gives the local a defined value until read_args
            // overwrites it.
            ISensors::RateLevel in_rate = ISensors::RateLevel(0);
            // Starts at 0, so if the operation leaves it unset, 0 is what write_int32 would write.
            int32_t _aidl_return = 0;
            s = read_args(in, &in_sensorHandle, &in_channelHandle, &in_rate);
            if (s != STATUS_OK) return s;
            return write_reply(
                out,
                impl->configDirectReport(in_sensorHandle, in_channelHandle, in_rate, &_aidl_return),
                write_int32(_aidl_return));
        }
        case ISensors::TRANSACTION_flush: {
            int32_t in_sensorHandle = 0;
            if (s = read_args(in, &in_sensorHandle); s != STATUS_OK) return s;
            return write_reply(out, impl->flush(in_sensorHandle), no_results);
        }
        case ISensors::TRANSACTION_getSensorsList: {
            // getSensorsList takes no arguments, so nothing is read from in; the vector starts
            // empty and is filled by the operation.
            std::vector<SensorInfo> _aidl_return;
            // The writer captures _aidl_return by reference, so it sees the list after
            // getSensorsList has filled it.
            return write_reply(out, impl->getSensorsList(&_aidl_return), [&](AParcel* o) {
                return ::qelvo::gen::write_field(o, _aidl_return);
            });
        }
        case ISensors::TRANSACTION_initialize: {
            ISensors::EventQueueDescriptor in_eventQueueDescriptor;
            ISensors::WakeLockQueueDescriptor in_wakeLockDescriptor;
            std::shared_ptr<ISensorsCallback> in_sensorsCallback;
            s = read_args(in, &in_eventQueueDescriptor, &in_wakeLockDescriptor);
            // A null or foreign callback binder reads as an empty callback.
            if (s == STATUS_OK) s = ISensorsCallback::readFromParcel(in, &in_sensorsCallback);
            if (s != STATUS_OK) return s;
            return write_reply(out,
                               impl->initialize(in_eventQueueDescriptor, in_wakeLockDescriptor,
                                                in_sensorsCallback),
                               no_results);
        }
        case ISensors::TRANSACTION_injectSensorData: {
            Event in_event;
            if (s = read_args(in, &in_event); s != STATUS_OK) return s;
            return write_reply(out, impl->injectSensorData(in_event), no_results);
        }
        case ISensors::TRANSACTION_registerDirectChannel: {
            ISensors::SharedMemInfo in_mem;
            int32_t _aidl_return = 0;
            if (s = read_args(in, &in_mem); s != STATUS_OK) return s;
            return write_reply(out, impl->registerDirectChannel(in_mem, &_aidl_return),
                               write_int32(_aidl_return));
        }
        case ISensors::TRANSACTION_setOperationMode: {
            // OperationMode(0) equals NORMAL until read_args overwrites it.
            ISensors::OperationMode in_mode = ISensors::OperationMode(0);
            if (s = read_args(in, &in_mode); s != STATUS_OK) return s;
            return write_reply(out, impl->setOperationMode(in_mode), no_results);
        }
        case ISensors::TRANSACTION_unregisterDirectChannel: {
            int32_t in_channelHandle = 0;
            if (s = read_args(in, &in_channelHandle); s != STATUS_OK) return s;
            return write_reply(out, impl->unregisterDirectChannel(in_channelHandle), no_results);
        }
        default:
            // Codes outside the ten operations get STATUS_UNKNOWN_TRANSACTION with no reply
            // written.
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// Registered once during static initialization, this class pairs the descriptor with onTransact.
// createBinder builds every local binder from it, and fromBinder checks incoming binders against
// it.
AIBinder_Class* const _g_aidl_android_hardware_sensors_ISensors_clazz =
    ::ndk::ICInterface::defineClass(ISensors::descriptor,
                                    _aidl_android_hardware_sensors_ISensors_onTransact);

// Starts empty; only setDefaultImpl fills it.
std::shared_ptr<ISensors> ISensors::default_impl = nullptr;

::ndk::SpAIBinder BnSensors::createBinder() {
    // The ICInterface pointer becomes the binder's user data, which is what asInterface in
    // onTransact and fromBinder turns back into this object.
    auto* self = static_cast<::ndk::ICInterface*>(this);
    return ::ndk::SpAIBinder(
        AIBinder_new(_g_aidl_android_hardware_sensors_ISensors_clazz, static_cast<void*>(self)));
}

std::shared_ptr<ISensors> ISensors::fromBinder(const ::ndk::SpAIBinder& binder) {
    // Association fails when the binder already belongs to a different class object.
    if (!AIBinder_associateClass(binder.get(), _g_aidl_android_hardware_sensors_ISensors_clazz)) {
        // Another class of the same interface (say, defined twice): talk to it as a proxy.
        const AIBinder_Class* other = AIBinder_getClass(binder.get());
        // A class with the same descriptor string is treated as this interface and wrapped in a
        // proxy.
        if (other != nullptr && std::strcmp(AIBinder_Class_getDescriptor(other), descriptor) == 0) {
            return ::ndk::SharedRefBase::make<BpSensors>(binder);
        }
        // A binder with no class or with a different descriptor yields an empty pointer.
        return nullptr;
    }
    // A local object of this class is returned as itself; anything else associated with the class
    // is remote and gets a proxy.
    std::shared_ptr<::ndk::ICInterface> local = ::ndk::ICInterface::asInterface(binder.get());
    if (local != nullptr) return std::static_pointer_cast<ISensors>(local);
    return ::ndk::SharedRefBase::make<BpSensors>(binder);
}

binder_status_t ISensors::writeToParcel(AParcel* parcel,
                                        const std::shared_ptr<ISensors>& instance) {
    // An empty instance is written as a null binder.
    return AParcel_writeStrongBinder(parcel, instance ? instance->asBinder().get() : nullptr);
}

binder_status_t ISensors::readFromParcel(const AParcel* parcel,
                                         std::shared_ptr<ISensors>* instance) {
    ::ndk::SpAIBinder binder;
    // The nullable read accepts a null binder, which fromBinder then turns into whatever it
    // returns for that binder.
    binder_status_t status = ::ndk::AParcel_readNullableStrongBinder(parcel, &binder);
    if (status != STATUS_OK) return status;
    *instance = fromBinder(binder);
    // STATUS_OK is returned even when fromBinder gave back an empty pointer, so callers must check
    // *instance themselves.
    return STATUS_OK;
}

bool ISensors::setDefaultImpl(const std::shared_ptr<ISensors>& impl) {
    // The assertion fires on any second call, even one passing an empty impl.
    if (ISensors::default_impl) ::qelvo::gen::assertion_failed("!ISensors::default_impl");
    // An empty impl is refused without changing default_impl.
    if (!impl) return false;
    ISensors::default_impl = impl;
    return true;
}

// Returns a reference to the static itself, which is empty until setDefaultImpl succeeds.
const std::shared_ptr<ISensors>& ISensors::getDefaultImpl() { return ISensors::default_impl; }

// Fields are read in the same order writeToParcel writes them; memoryHandle comes last.
binder_status_t ISensors::SharedMemInfo::readFromParcel(const AParcel* parcel) {
    return ::qelvo::gen::read_framed(parcel, &type, &format, &size, &memoryHandle);
}

binder_status_t ISensors::SharedMemInfo::writeToParcel(AParcel* parcel) const {
    return ::qelvo::gen::write_framed(parcel, type, format, size, memoryHandle);
}

namespace {
::ndk::ScopedAStatus unknown_transaction() {
    // Each ISensorsDefault operation returns this status and leaves its out argument untouched.
    return ::ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
}  // namespace

::ndk::ScopedAStatus ISensorsDefault::activate(int32_t, bool) { return unknown_transaction(); }
::ndk::ScopedAStatus ISensorsDefault::batch(int32_t, int64_t, int64_t) {
    return unknown_transaction();
}
::ndk::ScopedAStatus ISensorsDefault::configDirectReport(int32_t, int32_t, RateLevel, int32_t*) {
    return unknown_transaction();
}
::ndk::ScopedAStatus ISensorsDefault::flush(int32_t) { return unknown_transaction(); }
::ndk::ScopedAStatus ISensorsDefault::getSensorsList(std::vector<SensorInfo>*) {
    return unknown_transaction();
}
::ndk::ScopedAStatus ISensorsDefault::initialize(const EventQueueDescriptor&,
                                                 const WakeLockQueueDescriptor&,
                                                 const std::shared_ptr<ISensorsCallback>&) {
    return unknown_transaction();
}
::ndk::ScopedAStatus ISensorsDefault::injectSensorData(const Event&) {
    return unknown_transaction();
}
::ndk::ScopedAStatus ISensorsDefault::registerDirectChannel(const SharedMemInfo&, int32_t*) {
    return unknown_transaction();
}
::ndk::ScopedAStatus ISensorsDefault::setOperationMode(OperationMode) {
    return unknown_transaction();
}
::ndk::ScopedAStatus ISensorsDefault::unregisterDirectChannel(int32_t) {
    return unknown_transaction();
}
::ndk::SpAIBinder ISensorsDefault::asBinder() { return ::ndk::SpAIBinder(); }
// The object is always local.
bool ISensorsDefault::isRemote() { return false; }

}  // namespace aidl::android::hardware::sensors
