// SensorsMode: one behaviour of the sensors service, behind the binder face of QelvoSensors.
// A mode owns its control state, answers the operations that differ between modes, names the
// catalogue it serves and the clock it stamps with, and runs the pump thread's body. Made once,
// at the service object's construction, by make_sensors_mode(); never changed afterwards.
//
// Threads: binder threads call the operations concurrently; the pump thread runs pump_loop().
// A mode guards its control state with the outlet's control_mutex, the lock of every write into
// the queue. Nothing is thrown out of an operation or out of pump_loop().
//
// Lifetime: the parts (ModeParts) outlive the mode; QelvoSensors stops and joins the pump thread
// before the mode goes.
#pragma once

#include <android/binder_auto_utils.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/ISensors.h"
#include "android/hardware/sensors/ISensorsCallback.h"
#include "android/hardware/sensors/SensorInfo.h"
#include "engine/profile/device_profile.h"
#include "engine/scenario/scenario.h"
#include "hal/event_outlet.h"
#include "hal/hal_clocks.h"
#include "hal/hal_mode.h"
#include "hal/motion_slot.h"

namespace qelvo {

// What QelvoSensors lends its mode: the queue with its lock, the motion, the clocks, and the
// device profile it serves (HalMode::kProfile only; null otherwise).
struct ModeParts {
    EventOutlet& outlet;
    MotionSlot& motion;
    HalClocks clocks;
    std::shared_ptr<const profile::DeviceProfile> profile = nullptr;
};

// What a framework hands over with initialize(): its event queue, the queue it acknowledges
// wake-up events through, and its callback for dynamic sensors. References valid for the call.
struct FrameworkLink {
    using WakeLockDescriptor = ::aidl::android::hardware::common::fmq::MQDescriptor<
        int32_t, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;
    const EventOutlet::Descriptor& events;
    const WakeLockDescriptor& wake_lock;
    const std::shared_ptr<::aidl::android::hardware::sensors::ISensorsCallback>& callback;
};

// The pump thread as a mode's initialize() sees it (QelvoSensors owns it).
class PumpStarter {
  public:
    // Whether the thread was started already (by an earlier initialize).
    virtual bool started() const = 0;
    // Marks the pump running and starts its thread (pump_loop) unless one runs. Called with
    // the outlet's control_mutex held, so concurrent initializes start one thread at most.
    // False when no thread could be started: a later initialize tries again.
    virtual bool start() = 0;

  protected:
    ~PumpStarter() = default;
};

class SensorsMode {
  public:
    using Event = ::aidl::android::hardware::sensors::Event;
    using ISensors = ::aidl::android::hardware::sensors::ISensors;
    using SensorInfo = ::aidl::android::hardware::sensors::SensorInfo;

    virtual ~SensorsMode() = default;

    // Its name for a controller ("default", "platform", "profile"), and the mode a scenario
    // names to run in it.
    virtual const char* name() const = 0;
    virtual scenario::ScenarioMode scenario_mode() const = 0;
    // The catalogue it serves. Throws std::bad_alloc.
    virtual std::vector<SensorInfo> catalogue() const = 0;
    // Its clock now: the one its events and the pump's start are read from.
    virtual int64_t clock_now() const = 0;
    // The pump's start on that clock, 0 before the pump started.
    int64_t pump_start() const { return published_start_ns_.load(); }

    virtual ::ndk::ScopedAStatus activate(int32_t handle, bool enabled) = 0;
    virtual ::ndk::ScopedAStatus batch(int32_t handle, int64_t period_ns, int64_t latency_ns) = 0;
    virtual ::ndk::ScopedAStatus flush(int32_t handle) = 0;
    // Attaches a queue on `link.events` and starts the pump through `pump`.
    virtual ::ndk::ScopedAStatus initialize(const FrameworkLink& link, PumpStarter& pump) = 0;
    virtual ::ndk::ScopedAStatus inject(const Event& event) = 0;
    virtual ::ndk::ScopedAStatus set_operation_mode(ISensors::OperationMode mode) = 0;

    // Direct report channels. A mode without them answers as the service always has:
    // registering and configuring refused (EX_UNSUPPORTED_OPERATION), unregistering ok.
    virtual ::ndk::ScopedAStatus register_direct_channel(const ISensors::SharedMemInfo& /*mem*/,
                                                         int32_t* /*channel*/) {
        return ::ndk::ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
    }
    virtual ::ndk::ScopedAStatus config_direct_report(int32_t /*sensor*/, int32_t /*channel*/,
                                                      ISensors::RateLevel /*rate*/,
                                                      int32_t* /*token*/) {
        return ::ndk::ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
    }
    virtual ::ndk::ScopedAStatus unregister_direct_channel(int32_t /*channel*/) {
        return ::ndk::ScopedAStatus::ok();
    }

    // Called on the installing thread before a source seeded `seed` is handed to the pump, so
    // a mode whose values depend on the source's seed prepares for it off the pump.
    virtual void prepare_for_seed(uint32_t /*seed*/) {}

    // Adds the mode's own state to a controller's describe answer (`out` is its object): the
    // sensors the framework has on ("active", every mode), held events, the wake lock,
    // connected sensors; platform and profile modes add "fifos". Any binder thread; takes the
    // mode's locks. Throws std::bad_alloc.
    virtual void describe_state(nlohmann::json& out) const = 0;

    // Connects or disconnects the dynamic sensor `name` (its profile name or its handle as
    // text). A mode without dynamic sensors refuses with EX_ILLEGAL_ARGUMENT.
    virtual ::ndk::ScopedAStatus set_dynamic_connected(std::string_view /*name*/,
                                                       bool /*connected*/) {
        return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(
            EX_ILLEGAL_ARGUMENT, "the service serves no profile: it has no dynamic sensors");
    }

    // The pump thread's body: returns once it finds `running` false.
    virtual void pump_loop(const std::atomic<bool>& running) = 0;
    // Called after `running` was cleared under control_mutex: wakes a pump waiting for work.
    virtual void wake_pump() {}

  protected:
    void publish_pump_start(int64_t start_ns) { published_start_ns_.store(start_ns); }

  private:
    std::atomic<int64_t> published_start_ns_{0};
};

// describe's "active" entry of a sensor the framework has on: {"handle", "period_ns" (the period
// it is served at), "latency_ns" (its batching latency)}. Throws std::bad_alloc.
nlohmann::json active_entry(int32_t handle, int64_t period_ns, int64_t latency_ns);

// The factory: the one place a mode is chosen.
std::unique_ptr<SensorsMode> make_sensors_mode(HalMode mode, ModeParts parts);

}  // namespace qelvo
