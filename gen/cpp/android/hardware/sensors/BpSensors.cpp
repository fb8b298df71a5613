// ISensors proxy: one synchronous transaction per operation. A parcelable argument travels as
// a required record (marker 1, then the record); the callback as its binder, null when empty.
#include "android/hardware/sensors/BpSensors.h"

#include <optional>

#include "qelvo/gen/binder_calls.h"
#include "qelvo/gen/parcel_fields.h"

namespace aidl::android::hardware::sensors {

namespace {

using ::ndk::ScopedAStatus;
using ::qelvo::gen::read_no_results;
using ::qelvo::gen::write_args;

// Builds the reply reader for operations that return one int32; it writes straight through the
// caller's out pointer.
auto read_int32(int32_t* result) {
    return [result](const AParcel* out) { return AParcel_readInt32(out, result); };
}

// The default implementation's answer, when one is set.
template <typename Op>
auto fallback(Op op) {
    // The default implementation is looked up when the returned function runs, not when fallback
    // is called; std::nullopt means no default implementation is set.
    return [op]() -> std::optional<ScopedAStatus> {
        std::shared_ptr<ISensors> impl = ISensors::getDefaultImpl();
        if (impl == nullptr) return std::nullopt;
        // The default implementation's status is what this function returns.
        return op(*impl);
    };
}

}  // namespace

// Sends the handle, then the flag; the reply carries no values.
ScopedAStatus BpSensors::activate(int32_t in_sensorHandle, bool in_enabled) {
    // Each fallback lambda captures the arguments by reference, so it can only be used while this
    // call is still running.
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_activate, write_args(in_sensorHandle, in_enabled), read_no_results,
        fallback([&](ISensors& d) { return d.activate(in_sensorHandle, in_enabled); }));
}

// The three arguments are written in parameter order.
ScopedAStatus BpSensors::batch(int32_t in_sensorHandle, int64_t in_samplingPeriodNs,
                               int64_t in_maxReportLatencyNs) {
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_batch,
        write_args(in_sensorHandle, in_samplingPeriodNs, in_maxReportLatencyNs), read_no_results,
        fallback([&](ISensors& d) {
            return d.batch(in_sensorHandle, in_samplingPeriodNs, in_maxReportLatencyNs);
        }));
}

// Reads one int32 from the reply into `_aidl_return`; if the default implementation answers
// instead, that implementation fills it.
ScopedAStatus BpSensors::configDirectReport(int32_t in_sensorHandle, int32_t in_channelHandle,
                                            RateLevel in_rate, int32_t* _aidl_return) {
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_configDirectReport,
        write_args(in_sensorHandle, in_channelHandle, in_rate), read_int32(_aidl_return),
        fallback([&](ISensors& d) {
            return d.configDirectReport(in_sensorHandle, in_channelHandle, in_rate, _aidl_return);
        }));
}

// Only the sensor handle is sent; nothing is read back.
ScopedAStatus BpSensors::flush(int32_t in_sensorHandle) {
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_flush, write_args(in_sensorHandle), read_no_results,
        fallback([&](ISensors& d) { return d.flush(in_sensorHandle); }));
}

// Sends no arguments; read_field fills `_aidl_return` with the list from the reply.
ScopedAStatus BpSensors::getSensorsList(std::vector<SensorInfo>* _aidl_return) {
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_getSensorsList, write_args(),
        [_aidl_return](const AParcel* out) { return ::qelvo::gen::read_field(out, _aidl_return); },
        fallback([&](ISensors& d) { return d.getSensorsList(_aidl_return); }));
}

ScopedAStatus BpSensors::initialize(const EventQueueDescriptor& in_eventQueueDescriptor,
                                    const WakeLockQueueDescriptor& in_wakeLockDescriptor,
                                    const std::shared_ptr<ISensorsCallback>& in_sensorsCallback) {
    // Built by hand because the callback is not written through write_args: the two queue
    // descriptors go first, then the callback through ISensorsCallback::writeToParcel.
    auto write = [&](AParcel* in) {
        binder_status_t status = write_args(in_eventQueueDescriptor, in_wakeLockDescriptor)(in);
        // A failed descriptor write returns at once, so the callback is never written after a
        // broken argument.
        if (status != STATUS_OK) return status;
        return ISensorsCallback::writeToParcel(in, in_sensorsCallback);
    };
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_initialize, write, read_no_results, fallback([&](ISensors& d) {
            return d.initialize(in_eventQueueDescriptor, in_wakeLockDescriptor, in_sensorsCallback);
        }));
}

// The whole Event, payload union included, is the only argument.
ScopedAStatus BpSensors::injectSensorData(const Event& in_event) {
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_injectSensorData, write_args(in_event), read_no_results,
        fallback([&](ISensors& d) { return d.injectSensorData(in_event); }));
}

// Writes the shared-memory record and reads one int32 from the reply into `_aidl_return`.
ScopedAStatus BpSensors::registerDirectChannel(const SharedMemInfo& in_mem, int32_t* _aidl_return) {
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_registerDirectChannel, write_args(in_mem), read_int32(_aidl_return),
        fallback([&](ISensors& d) { return d.registerDirectChannel(in_mem, _aidl_return); }));
}

// The mode enum is written as the only argument.
ScopedAStatus BpSensors::setOperationMode(OperationMode in_mode) {
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_setOperationMode, write_args(in_mode), read_no_results,
        fallback([&](ISensors& d) { return d.setOperationMode(in_mode); }));
}

// Only the channel handle is sent; nothing is read back.
ScopedAStatus BpSensors::unregisterDirectChannel(int32_t in_channelHandle) {
    return ::qelvo::gen::call_remote(
        asBinder(), TRANSACTION_unregisterDirectChannel, write_args(in_channelHandle),
        read_no_results,
        fallback([&](ISensors& d) { return d.unregisterDirectChannel(in_channelHandle); }));
}

}  // namespace aidl::android::hardware::sensors
