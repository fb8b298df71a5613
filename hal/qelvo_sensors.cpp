/*
 * Forwards every sensors operation to the mode object made at construction, so the binder face
 * adds nothing of its own beyond the argument checks in getSensorsList. Members are built in
 * declaration order: the motion slot from the start's seed, parameters, source and info, then the
 * mode, which borrows the outlet, motion slot, clocks and profile, and last the pump, bound to
 * that mode and outlet. The second constructor delegates to the first, so both paths build the
 * same way.
 */
#include "hal/qelvo_sensors.h"

#include <new>
#include <utility>

namespace qelvo {

using ::ndk::ScopedAStatus;

// mode_for reads profile_ after start.profile was moved into it, which works only because profile_
// is declared, and so built, before mode_.
QelvoSensors::QelvoSensors(DeviceStart start, HalClocks clocks, PumpStart pump)
    : motion_(start.seed, start.params, std::move(start.source), std::move(start.info)),
      profile_(std::move(start.profile)),
      mode_(make_sensors_mode(mode_for(start.mode, profile_ != nullptr),
                              ModeParts{outlet_, motion_, clocks, profile_})),
      pump_(*mode_, outlet_, pump) {}

// Delegates with a start that carries no source and no profile, so mode_for turns a requested
// kProfile into kPlatform.
QelvoSensors::QelvoSensors(const DeviceParams& params, HalMode mode, uint32_t seed,
                           HalClocks clocks, PumpStart pump)
    : QelvoSensors(DeviceStart{seed, params, mode, nullptr, {}, nullptr}, clocks, pump) {}

// A profile implies its mode; kProfile without one serves the described device's platform mode.
HalMode QelvoSensors::mode_for(HalMode asked, bool has_profile) {
    if (has_profile) return HalMode::kProfile;
    return asked == HalMode::kProfile ? HalMode::kPlatform : asked;
}

// The pump finds `running` false after its current sleep (or wait) and returns; only then do
// the members go, the queue with its mappings last.
QelvoSensors::~QelvoSensors() { pump_.stop(); }

ScopedAStatus QelvoSensors::activate(int32_t in_sensorHandle, bool in_enabled) {
    return mode_->activate(in_sensorHandle, in_enabled);
}

ScopedAStatus QelvoSensors::batch(int32_t in_sensorHandle, int64_t in_samplingPeriodNs,
                                  int64_t in_maxReportLatencyNs) {
    return mode_->batch(in_sensorHandle, in_samplingPeriodNs, in_maxReportLatencyNs);
}

ScopedAStatus QelvoSensors::configDirectReport(int32_t in_sensorHandle, int32_t in_channelHandle,
                                               ISensors::RateLevel in_rate,
                                               int32_t* _aidl_return) {
    return mode_->config_direct_report(in_sensorHandle, in_channelHandle, in_rate, _aidl_return);
}

ScopedAStatus QelvoSensors::flush(int32_t in_sensorHandle) { return mode_->flush(in_sensorHandle); }

ScopedAStatus QelvoSensors::getSensorsList(std::vector<SensorInfo>* _aidl_return) {
    // A null output pointer is refused before any catalogue is built.
    if (_aidl_return == nullptr) return ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
    // catalogue() may throw std::bad_alloc; catching it keeps the exception off the binder thread,
    // and since the throw comes before the assignment the caller's list keeps its old content.
    try {
        *_aidl_return = mode_->catalogue();
    } catch (const std::bad_alloc&) {
        return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoSensors::initialize(
    const Descriptor<Event>& in_eventQueueDescriptor,
    const Descriptor<int32_t>& in_wakeLockDescriptor,
    const std::shared_ptr<ISensorsCallback>& in_sensorsCallback) {
    return mode_->initialize(
        FrameworkLink{in_eventQueueDescriptor, in_wakeLockDescriptor, in_sensorsCallback}, pump_);
}

ScopedAStatus QelvoSensors::injectSensorData(const Event& in_event) {
    return mode_->inject(in_event);
}

ScopedAStatus QelvoSensors::registerDirectChannel(const ISensors::SharedMemInfo& in_mem,
                                                  int32_t* _aidl_return) {
    return mode_->register_direct_channel(in_mem, _aidl_return);
}

ScopedAStatus QelvoSensors::setOperationMode(ISensors::OperationMode in_mode) {
    return mode_->set_operation_mode(in_mode);
}

ScopedAStatus QelvoSensors::unregisterDirectChannel(int32_t in_channelHandle) {
    return mode_->unregister_direct_channel(in_channelHandle);
}

}  // namespace qelvo
