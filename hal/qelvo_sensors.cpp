#include "hal/qelvo_sensors.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "hal/sensor_catalogue.h"

namespace qelvo {

using ::aidl::android::hardware::sensors::SensorType;
using ::ndk::ScopedAStatus;
using Payload = QelvoSensors::Event::EventPayload;

QelvoSensors::QelvoSensors(const DeviceParams& device, HalMode mode, uint32_t seed,
                           HalClocks clock_pair, PumpThread pump)
    : params(device),
      device_seed(seed),
      clocks(clock_pair),
      current_source(std::make_unique<HandheldSource>(seed, device)),
      hal_mode(mode),
      pump_policy(pump) {
    info.name = "handheld";
    info.seed = seed;
}

QelvoSensors::QelvoSensors() : QelvoSensors(startup_from_properties()) {}

QelvoSensors::QelvoSensors(Startup startup)
    : QelvoSensors(draw_device_params(startup.seed), startup.mode, startup.seed) {
    if (startup.source != nullptr) {
        current_source = std::move(startup.source);
        timed_by_first_event = true;
        info = std::move(startup.info);
    }
}

QelvoSensors::~QelvoSensors() {
    // The pump finds `running` false after its current sleep and returns; only then do the
    // members go, in reverse order, the queue (with its mappings) among them. Stored under the
    // lock so that a platform-mode pump about to wait cannot miss the notification.
    {
        std::lock_guard<std::mutex> lock(control_mutex);
        running.store(false);
    }
    pump_wakeup.notify_all();
    if (pump_thread.joinable()) pump_thread.join();
}

ScopedAStatus QelvoSensors::activate(int32_t in_sensorHandle, bool in_enabled) {
    if (hal_mode == HalMode::kPlatform) return platform_activate(in_sensorHandle, in_enabled);
    // Only the handles the pump knows are kept, so the set holds at most eight entries
    // whatever a caller sends; any other handle yields nothing either way, so its answer is
    // the same success.
    if (std::find(kPumpOrder.begin(), kPumpOrder.end(), in_sensorHandle) == kPumpOrder.end()) {
        return ScopedAStatus::ok();
    }
    std::lock_guard<std::mutex> lock(control_mutex);
    try {
        if (in_enabled) {
            enabled_sensors.insert(in_sensorHandle);
        } else {
            enabled_sensors.erase(in_sensorHandle);
        }
    } catch (const std::bad_alloc&) {
        return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoSensors::batch(int32_t in_sensorHandle, int64_t in_samplingPeriodNs,
                                  int64_t in_maxReportLatencyNs) {
    if (hal_mode == HalMode::kPlatform) {
        return platform_batch(in_sensorHandle, in_samplingPeriodNs, in_maxReportLatencyNs);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoSensors::configDirectReport(int32_t /*in_sensorHandle*/,
                                               int32_t /*in_channelHandle*/,
                                               ISensors::RateLevel /*in_rate*/,
                                               int32_t* /*_aidl_return*/) {
    return ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
}

ScopedAStatus QelvoSensors::flush(int32_t in_sensorHandle) {
    if (hal_mode == HalMode::kPlatform) return platform_flush(in_sensorHandle);
    std::lock_guard<std::mutex> lock(control_mutex);
    // Whether a marker went out is not reported.
    (void)write_flush_marker_locked(in_sensorHandle, clocks.monotonic_ns);
    return ScopedAStatus::ok();
}

bool QelvoSensors::write_flush_marker_locked(int32_t handle, int64_t (*clock)()) {
    if (event_queue == nullptr || !event_queue->isValid()) return false;

    const int64_t timestamp = clock();  // read before the slot is reserved
    EventQueue::MemTransaction tx;
    if (!event_queue->beginWrite(1, &tx)) return false;
    const auto& first = tx.getFirstRegion();
    const auto& second = tx.getSecondRegion();
    if (first.getLength() == 0 && second.getLength() == 0) return false;
    Event* slot = first.getLength() != 0 ? first.getAddress() : second.getAddress();

    // Filled in place: the header fields, the tag and bytes 24..39 (`what` and the zeroed rest
    // of the default value area); the slot's other bytes keep whatever they held.
    slot->timestamp = timestamp;
    slot->sensorHandle = handle;
    slot->sensorType = SensorType::META_DATA;
    slot->payload.set<Payload::meta>(
        Payload::MetaData{Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE});
    event_queue->commitWrite(1);
    if (auto* flag = event_queue->getEventFlag()) flag->wake(1);
    return true;
}

ScopedAStatus QelvoSensors::getSensorsList(std::vector<SensorInfo>* _aidl_return) {
    if (_aidl_return == nullptr) return ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
    try {
        *_aidl_return =
            hal_mode == HalMode::kPlatform ? injection_sensor_catalogue() : sensor_catalogue();
    } catch (const std::bad_alloc&) {
        return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoSensors::initialize(
    const Descriptor<Event>& in_eventQueueDescriptor,
    const Descriptor<int32_t>& /*in_wakeLockDescriptor*/,
    const std::shared_ptr<ISensorsCallback>& /*in_sensorsCallback*/) {
    if (hal_mode == HalMode::kPlatform) return platform_initialize(in_eventQueueDescriptor);
    std::lock_guard<std::mutex> lock(control_mutex);
    try {
        // Made under the lock: it resets the counters of memory that the installed queue may
        // share, so it must not meet a write into that queue.
        auto queue = std::make_unique<EventQueue>(in_eventQueueDescriptor, true);
        // The previous queue is destroyed here, unmapped while no write into it can run.
        event_queue = std::move(queue);
    } catch (const std::bad_alloc&) {
        return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
    }
    running.store(true);
    if (pump_policy == PumpThread::kNone) return ScopedAStatus::ok();
    // Checked and started under control_mutex, so concurrent calls start one thread at most.
    if (!pump_thread.joinable()) {
        try {
            pump_thread = std::thread(&QelvoSensors::pump_loop, this);
        } catch (const std::system_error&) {
            // No thread: the queue stays installed and a later initialize tries again.
            return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
        }
    }
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoSensors::injectSensorData(const Event& in_event) {
    if (hal_mode == HalMode::kPlatform) return platform_inject(in_event);
    return ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
}

ScopedAStatus QelvoSensors::registerDirectChannel(const ISensors::SharedMemInfo& /*in_mem*/,
                                                  int32_t* /*_aidl_return*/) {
    return ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
}

ScopedAStatus QelvoSensors::setOperationMode(ISensors::OperationMode in_mode) {
    if (hal_mode == HalMode::kPlatform) return platform_set_operation_mode(in_mode);
    return ScopedAStatus::ok();
}

ScopedAStatus QelvoSensors::unregisterDirectChannel(int32_t /*in_channelHandle*/) {
    return ScopedAStatus::ok();
}

}  // namespace qelvo
