// InjectionGate: data injection in the modes that loop injected events back (platform, profile).
// While the framework injects, the pump writes no synthetic events and injected ones go into the
// stream as they came; back in normal operation the synthetic stream resumes from now.
//
// The flag is guarded by the outlet's control_mutex: every member that reads or writes it names
// that lock through the outlet it is given (always the mode's own outlet). Nothing is thrown.
#pragma once

#include <condition_variable>
#include <utility>

#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/ISensors.h"
#include "hal/event_outlet.h"
#include "qelvo/mutex.h"
#include "qelvo/thread_annotations.h"

namespace qelvo {

class InjectionGate {
  public:
    using Event = ::aidl::android::hardware::sensors::Event;
    using OperationMode = ::aidl::android::hardware::sensors::ISensors::OperationMode;

    // Injecting: the pump writes nothing synthetic. (`outlet` names the lock for the analysis.)
    bool injecting([[maybe_unused]] const EventOutlet& outlet) const
        REQUIRES(outlet.control_mutex) {
        return injecting_;
    }
    // Normal operation, with no resume (initialize starts from scratch anyway).
    void clear([[maybe_unused]] const EventOutlet& outlet) REQUIRES(outlet.control_mutex) {
        injecting_ = false;
    }

    // setOperationMode. DATA_INJECTION stops the synthetic stream. NORMAL after injecting calls
    // `resume()` under control_mutex (the mode restarts its schedule from now: no burst for the
    // time spent injecting), then wakes the pump through `wakeup`; NORMAL otherwise changes
    // nothing. Another value: EX_ILLEGAL_ARGUMENT.
    template <typename Resume>
    ::ndk::ScopedAStatus set_mode(OperationMode mode, EventOutlet& outlet,
                                  std::condition_variable& wakeup, Resume&& resume)
        EXCLUDES(outlet.control_mutex) {
        switch (mode) {
            case OperationMode::NORMAL: {
                {
                    MutexLock lock(outlet.control_mutex);
                    if (!injecting_) return ::ndk::ScopedAStatus::ok();
                    injecting_ = false;
                    std::forward<Resume>(resume)();
                }
                wakeup.notify_all();
                return ::ndk::ScopedAStatus::ok();
            }
            case OperationMode::DATA_INJECTION: {
                MutexLock lock(outlet.control_mutex);
                injecting_ = true;
                return ::ndk::ScopedAStatus::ok();
            }
        }
        return ::ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
    }

    // injectSensorData of `event`; `listed`: its handle is in the mode's list with its type.
    // Additional information is the framework telling the HAL about its surroundings: taken,
    // never routed back. Another event not listed: EX_ILLEGAL_ARGUMENT; while not injecting, or
    // when the queue has no room for it: EX_ILLEGAL_STATE. Else it goes into the stream as it
    // came, timestamp included, written by `write(const Event*, size_t) -> bool` (true: written)
    // under control_mutex.
    template <typename Write>
    ::ndk::ScopedAStatus inject(const Event& event, bool listed, EventOutlet& outlet, Write&& write)
        EXCLUDES(outlet.control_mutex) {
        if (event.sensorType == ::aidl::android::hardware::sensors::SensorType::ADDITIONAL_INFO) {
            return ::ndk::ScopedAStatus::ok();
        }
        if (!listed) return ::ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        MutexLock lock(outlet.control_mutex);
        if (!injecting_ || !write(&event, 1)) {
            return ::ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
        }
        return ::ndk::ScopedAStatus::ok();
    }
    // The same writing straight into the outlet.
    ::ndk::ScopedAStatus inject(const Event& event, bool listed, EventOutlet& outlet)
        EXCLUDES(outlet.control_mutex);

  private:
    bool injecting_ = false;  // under the outlet's control_mutex
};

}  // namespace qelvo
