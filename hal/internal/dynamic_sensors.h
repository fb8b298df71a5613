// DynamicSensors: which of a device profile's dynamic sensors (an accessory's, "dynamic": true)
// are connected, and the framework's callback their comings and goings are announced to.
//
// Every dynamic sensor starts disconnected. Connected flags are atomics: any thread reads them
// (listed()) without a lock; the owner changes them (set_connected) under its control_mutex, so
// a reader holding that lock sees them stable. announce() calls the callback and must be called
// with no service lock held: a framework may call back into the service from its notice. A
// callback that fails is logged on standard error once, and otherwise ignored.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "android/hardware/sensors/ISensorsCallback.h"
#include "android/hardware/sensors/SensorInfo.h"
#include "engine/profile/device_profile.h"
#include "qelvo/mutex.h"

namespace qelvo {

class DynamicSensors {
  public:
    using ISensorsCallback = ::aidl::android::hardware::sensors::ISensorsCallback;
    using SensorInfo = ::aidl::android::hardware::sensors::SensorInfo;

    // `profile` outlives the object.
    explicit DynamicSensors(const profile::DeviceProfile& profile);

    // The profile index of the dynamic sensor `name` names (its profile name, or its handle in
    // decimal), or nullopt for another text, a sensor that is not dynamic, or no such sensor.
    std::optional<size_t> find(std::string_view name) const;
    // Sensor `i` is served now: it is not dynamic, or it is connected. Any thread.
    bool listed(size_t i) const { return connected_[i].load(std::memory_order_acquire); }
    // Sets dynamic sensor `i`'s state; whether it changed. The owner's lock held.
    bool set_connected(size_t i, bool connected);

    // The callback of the latest initialize (null: none). Any thread.
    void set_callback(std::shared_ptr<ISensorsCallback> callback) EXCLUDES(callback_mutex_);
    // Tells the callback, if any, that `info`'s sensor connected, or that `handle`'s left.
    void announce_connected(const SensorInfo& info) EXCLUDES(callback_mutex_);
    void announce_disconnected(int32_t handle) EXCLUDES(callback_mutex_);

    // Adds "dynamic": [{"handle", "name", "connected"}, ...] in profile order (an empty list for
    // a profile without dynamic sensors). Throws std::bad_alloc.
    void describe(nlohmann::json& out) const;

    // Orders connects and disconnects with their notices: held by the control operation across
    // the state change and the call, so notices reach the framework in the order of the changes.
    Mutex& operation_mutex() { return operation_mutex_; }

  private:
    std::shared_ptr<ISensorsCallback> callback() const EXCLUDES(callback_mutex_);
    void note_failure(const char* what);

    const profile::DeviceProfile& profile_;
    // One flag per profile sensor; a static sensor's is always true. Release on a change pairs
    // with listed()'s acquire: a binder thread that sees a sensor listed sees it connected.
    std::unique_ptr<std::atomic<bool>[]> connected_;
    Mutex operation_mutex_;
    mutable Mutex callback_mutex_;
    std::shared_ptr<ISensorsCallback> callback_ GUARDED_BY(callback_mutex_);
    std::atomic<bool> failure_logged_{false};
};

}  // namespace qelvo
