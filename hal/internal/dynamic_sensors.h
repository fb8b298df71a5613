// DynamicSensors: which of a device profile's dynamic sensors (an accessory's, "dynamic": true)
// are connected, what the control interface last chose for each, and the framework's callback
// their comings and goings are announced to.
//
// Every dynamic sensor starts disconnected. Connected flags are atomics: any thread reads them
// (listed()) without a lock; the owner changes them (set_connected) under its control_mutex, so
// a reader holding that lock sees them stable. set_connected and notify() allocate nothing and
// take no lock but a leaf one: the owner's pump may call them.
//
// Notices: announce_pending() tells the callback every difference between what each sensor is
// now and what the framework was last told of it, under operation_mutex, so notices never
// duplicate and keep the order of the changes. It calls the callback and must be called with no
// service lock held but operation_mutex: a framework may call back into the service from its
// notice. A notifier thread, owned here (started by the constructor when the profile has a
// dynamic sensor, stopped and joined by the destructor), runs it after each notify(). A callback
// that fails is logged on standard error once, and otherwise ignored; nothing is thrown out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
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

    // Who set a dynamic sensor's present state.
    enum class Cause : uint8_t { control, scenario };

    // `profile` outlives the object. Throws std::system_error when the notifier cannot start.
    explicit DynamicSensors(const profile::DeviceProfile& profile);
    ~DynamicSensors();
    DynamicSensors(const DynamicSensors&) = delete;
    DynamicSensors& operator=(const DynamicSensors&) = delete;

    // The profile index of the dynamic sensor `name` names (its profile name, or its handle in
    // decimal), or nullopt for another text, a sensor that is not dynamic, or no such sensor.
    std::optional<size_t> find(std::string_view name) const;
    // The profile indices of the dynamic sensors, in profile order.
    std::span<const size_t> indices() const { return indices_; }
    // Sensor `i` is served now: it is not dynamic, or it is connected. Any thread.
    bool listed(size_t i) const { return connected_[i].load(std::memory_order_acquire); }
    // Sets dynamic sensor `i`'s state and its cause; whether the state changed. The owner's
    // lock held.
    bool set_connected(size_t i, bool connected, Cause by);
    // Records who decides sensor `i`'s state now, its state unchanged. The owner's lock held.
    void set_cause(size_t i, Cause by) { cause_[i].store(by, std::memory_order_relaxed); }
    // What the control interface last chose for dynamic sensor `i` (initially disconnected).
    // Set under operation_mutex and the owner's lock; read under either.
    bool chosen(size_t i) const { return chosen_[i].load(std::memory_order_relaxed); }
    void choose(size_t i, bool connected) { chosen_[i].store(connected, std::memory_order_relaxed); }

    // The callback of the latest initialize (null: none). Any thread.
    void set_callback(std::shared_ptr<ISensorsCallback> callback) EXCLUDES(callback_mutex_);
    // Wakes the notifier to announce what changed. Allocates nothing; any thread.
    void notify() EXCLUDES(notice_mutex_);
    // Announces every sensor whose state differs from what the framework was last told. A
    // sensor whose entry cannot be built (no memory) stays unannounced until the next call.
    void announce_pending() REQUIRES(operation_mutex_) EXCLUDES(callback_mutex_);

    // Adds "dynamic": [{"handle", "name", "connected", "by"}, ...] in profile order (an empty
    // list for a profile without dynamic sensors); "by" is "control" or "scenario". Throws
    // std::bad_alloc.
    void describe(nlohmann::json& out) const;

    // Orders changes with their notices: held by whoever announces, and by the control
    // operation across its change and its announcement.
    Mutex& operation_mutex() RETURN_CAPABILITY(operation_mutex_) { return operation_mutex_; }

  private:
    std::shared_ptr<ISensorsCallback> callback() const EXCLUDES(callback_mutex_);
    void note_failure(const char* what);
    void run_notifier() EXCLUDES(notice_mutex_);

    const profile::DeviceProfile& profile_;
    std::vector<size_t> indices_;
    // One flag per profile sensor; a static sensor's is always true. Release on a change pairs
    // with listed()'s acquire: a binder thread that sees a sensor listed sees it connected.
    std::unique_ptr<std::atomic<bool>[]> connected_;
    std::unique_ptr<std::atomic<bool>[]> chosen_;
    std::unique_ptr<std::atomic<Cause>[]> cause_;
    Mutex operation_mutex_;
    // What the framework was last told of each sensor (indexed as connected_).
    std::vector<bool> told_ GUARDED_BY(operation_mutex_);
    mutable Mutex callback_mutex_;
    std::shared_ptr<ISensorsCallback> callback_ GUARDED_BY(callback_mutex_);
    std::atomic<bool> failure_logged_{false};
    Mutex notice_mutex_;  // a leaf: nothing else is taken while it is held
    std::condition_variable notice_wakeup_;
    bool notice_due_ GUARDED_BY(notice_mutex_) = false;
    bool stopping_ GUARDED_BY(notice_mutex_) = false;
    std::thread notifier_;  // last: started once every member above is in place
};

}  // namespace qelvo
