// Dynamic sensors in profile mode: connecting and disconnecting an accessory's sensor. The
// framework hears of each change through its callback, called on the control operation's thread
// once control_mutex is released.
#include <new>

#include "hal/internal/profile_mode.h"
#include "hal/internal/profile_records.h"

namespace qelvo {

using ::ndk::ScopedAStatus;

ScopedAStatus ProfileMode::set_dynamic_connected(std::string_view name, bool connected) {
    const std::optional<size_t> i = dynamic_.find(name);
    if (!i) {
        return ScopedAStatus::fromExceptionCodeWithMessage(
            EX_ILLEGAL_ARGUMENT, "no dynamic sensor of the profile has that name or handle");
    }
    const profile::ProfileSensor& s = profile_->sensors[*i];
    try {
        MutexLock order(dynamic_.operation_mutex());
        SensorInfo info;
        if (connected) {
            for (SensorInfo& entry : profile_catalogue(*profile_)) {
                if (entry.sensorHandle == s.handle) info = std::move(entry);
            }
        }
        {
            MutexLock lock(outlet_.control_mutex);
            if (!dynamic_.set_connected(*i, connected)) return ScopedAStatus::ok();
            if (!connected && schedule.slot(*i).enabled) {
                // Its events stop: off as if the framework had deactivated it.
                const int64_t now = clocks_.boottime_ns();
                end_spell_locked(*i, now);
                schedule.disable(*i);
                rebuild_samplers_locked();
            }
        }
        pump_wakeup.notify_all();
        if (connected) {
            dynamic_.announce_connected(info);
        } else {
            dynamic_.announce_disconnected(s.handle);
        }
    } catch (const std::bad_alloc&) {
        return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
    }
    return ScopedAStatus::ok();
}

}  // namespace qelvo
