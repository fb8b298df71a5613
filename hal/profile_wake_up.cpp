// Wake-up events in profile mode: the events of a sensor whose profile marks it wake-up (the
// sensor list carries SENSOR_FLAG_BITS_WAKE_UP for it) hold the wake lock from their write until
// the framework acknowledges them or the lock times out. Flush-complete markers are not sensor
// data and hold nothing. Nothing here allocates.
#include "hal/internal/profile_mode.h"

namespace qelvo {

bool ProfileMode::write_events_locked(const Event* events, size_t count) {
    uint32_t wake_up = 0;
    // A flush marker carries its sensor's handle but another type: it holds nothing.
    for (const WakeUpSensor& w : wake_up_sensors_) {
        for (size_t i = 0; i < count; ++i) {
            if (events[i].sensorHandle == w.handle && events[i].sensorType == w.type) ++wake_up;
        }
    }
    return wake_lock_.write(wake_up, [&] {
        outlet_.control_mutex.assert_held();  // the caller's, held across this call
        return outlet_.write_batch_locked(events, count);
    });
}

}  // namespace qelvo
