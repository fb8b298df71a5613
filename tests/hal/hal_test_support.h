// Helpers for the HAL object's tests: a device with fixed parameters, a framework-side reader,
// and waits on events with a deadline.
#pragma once

#include <dirent.h>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "android/hardware/sensors/Event.h"
#include "engine/device_params.h"
#include "hal/qelvo_sensors.h"
#include "tests/support/read_events.h"
#include "transport/event_queue_reader.h"

namespace qelvo::testing {

using ::aidl::android::hardware::sensors::Event;
using Payload = Event::EventPayload;

inline std::shared_ptr<QelvoSensors> make_hal() {
    return ::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(5489));
}

// The wake-lock descriptor is never used by the service: an empty one will do here.
inline ndk::ScopedAStatus initialize(QelvoSensors& hal, const EventQueueReader& reader) {
    return hal.initialize(reader.descriptor(), QelvoSensors::Descriptor<int32_t>{}, nullptr);
}

inline int32_t exception_of(const ndk::ScopedAStatus& status) {
    return AStatus_getExceptionCode(status.get());
}

inline size_t count_of(const std::vector<Event>& events, int32_t handle,
                       ::aidl::android::hardware::sensors::SensorType type) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
        return e.sensorHandle == handle && e.sensorType == type;
    }));
}

// The number of threads of this process.
inline size_t thread_count() {
    size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(dir);
    }
    return n;
}

}  // namespace qelvo::testing
