/*
 * Tracks which dynamic sensors are connected and relays each change to the framework's callback
 * from a notifier thread. Control code flips flags with set_connected() under its own lock and
 * then calls notify(). The notifier wakes, takes operation_mutex_ and runs announce_pending(),
 * which compares listed() against told_ and sends one connect or disconnect per difference. The
 * callback pointer is copied out under callback_mutex_, so while the framework is being called no
 * lock of this object is held except operation_mutex_.
 */
#include "hal/internal/dynamic_sensors.h"

#include <sys/prctl.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <new>

#include <nlohmann/json.hpp>

#include "hal/internal/profile_records.h"

namespace qelvo {

DynamicSensors::DynamicSensors(const profile::DeviceProfile& profile)
    : profile_(profile),
      connected_(std::make_unique<std::atomic<bool>[]>(profile.sensors.size())),
      chosen_(std::make_unique<std::atomic<bool>[]>(profile.sensors.size())),
      cause_(std::make_unique<std::atomic<Cause>[]>(profile.sensors.size())) {
    MutexLock lock(operation_mutex_);
    told_.resize(profile.sensors.size());
    for (size_t i = 0; i < profile.sensors.size(); ++i) {
        const bool dynamic = profile.sensors[i].dynamic;
        connected_[i].store(!dynamic, std::memory_order_relaxed);
        chosen_[i].store(false, std::memory_order_relaxed);
        cause_[i].store(Cause::control, std::memory_order_relaxed);
        // Static sensors start connected and already told, and dynamic ones start disconnected and
        // untold, so nothing is announced until a change.
        told_[i] = !dynamic;
        if (dynamic) indices_.push_back(i);
    }
    // The thread is started last so that it only sees fully built members. A profile with no
    // dynamic sensor gets no thread, which the destructor checks through joinable().
    if (!indices_.empty()) notifier_ = std::thread([this] { run_notifier(); });
}

DynamicSensors::~DynamicSensors() {
    if (!notifier_.joinable()) return;
    {
        MutexLock lock(notice_mutex_);
        // Set under notice_mutex_ so that the wait predicate cannot miss it between its check and
        // its sleep.
        stopping_ = true;
    }
    notice_wakeup_.notify_all();
    notifier_.join();
}

std::optional<size_t> DynamicSensors::find(std::string_view name) const {
    int32_t handle = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), handle);
    // The whole text must parse as a decimal int32: "12" matches handle 12, while "12a" or an
    // empty text can match only by name.
    const bool is_handle = ec == std::errc() && end == name.data() + name.size() && !name.empty();
    for (const size_t i : indices_) {
        const profile::ProfileSensor& s = profile_.sensors[i];
        if (s.name == name || (is_handle && s.handle == handle)) return i;
    }
    return std::nullopt;
}

bool DynamicSensors::set_connected(size_t i, bool connected, Cause by) {
    cause_[i].store(by, std::memory_order_relaxed);
    // exchange returns the previous state, so setting the same value again reports no change.
    return connected_[i].exchange(connected, std::memory_order_acq_rel) != connected;
}

void DynamicSensors::set_callback(std::shared_ptr<ISensorsCallback> callback) {
    MutexLock lock(callback_mutex_);
    callback_ = std::move(callback);
}

std::shared_ptr<DynamicSensors::ISensorsCallback> DynamicSensors::callback() const {
    MutexLock lock(callback_mutex_);
    return callback_;
}

void DynamicSensors::note_failure(const char* what) {
    // Only the first failure over the object's life is printed.
    if (failure_logged_.exchange(true)) return;
    std::fprintf(stderr, "qelvo-sensors-service: the framework's %s failed; its notices go on\n",
                 what);
}

void DynamicSensors::notify() {
    {
        MutexLock lock(notice_mutex_);
        notice_due_ = true;
    }
    notice_wakeup_.notify_one();
}

void DynamicSensors::announce_pending() {
    for (const size_t i : indices_) {
        const bool now = listed(i);
        // Repeated flips between two notices cancel out, because only the current state is
        // compared with the last one told.
        if (now == told_[i]) continue;
        const int32_t handle = profile_.sensors[i].handle;
        try {
            // No callback: nobody to tell, and nothing is built.
            const std::shared_ptr<ISensorsCallback> cb = callback();
            if (cb != nullptr && now) {
                SensorInfo info;
                // Builds the whole profile catalogue and keeps the entry with this sensor's
                // handle.
                for (SensorInfo& entry : profile_catalogue(profile_)) {
                    if (entry.sensorHandle == handle) info = std::move(entry);
                }
                if (!cb->onDynamicSensorsConnected({info}).isOk()) {
                    note_failure("onDynamicSensorsConnected");
                }
            } else if (cb != nullptr && !cb->onDynamicSensorsDisconnected({handle}).isOk()) {
                note_failure("onDynamicSensorsDisconnected");
            }
        } catch (const std::bad_alloc&) {
            continue;  // not told: the next call tries again
        }
        // Also reached when no callback is set, so that state counts as told and is not replayed
        // to a later callback.
        told_[i] = now;
    }
}

void DynamicSensors::run_notifier() {
    ::prctl(PR_SET_NAME, "qelvo-dynamic", 0, 0, 0);
    for (;;) {
        {
            MutexLock lock(notice_mutex_);
            notice_wakeup_.wait(lock.native(), [&] {
                notice_mutex_.assert_held();
                return notice_due_ || stopping_;
            });
            if (stopping_) return;
            // Cleared before announcing, so a notify() that arrives during the announcement
            // triggers one more pass.
            notice_due_ = false;
        }
        try {
            MutexLock order(operation_mutex_);
            announce_pending();
        } catch (...) {
            // Nothing leaves the thread; the next notice tries again.
        }
    }
}

void DynamicSensors::describe(nlohmann::json& out) const {
    nlohmann::json list = nlohmann::json::array();
    for (const size_t i : indices_) {
        const profile::ProfileSensor& s = profile_.sensors[i];
        const bool by_scenario = cause_[i].load(std::memory_order_relaxed) == Cause::scenario;
        list.push_back({{"handle", s.handle},
                        {"name", s.name},
                        {"connected", listed(i)},
                        {"by", by_scenario ? "scenario" : "control"}});
    }
    out["dynamic"] = std::move(list);
}

}  // namespace qelvo
