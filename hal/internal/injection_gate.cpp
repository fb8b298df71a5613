#include "hal/internal/injection_gate.h"

namespace qelvo {

using ::aidl::android::hardware::sensors::SensorType;
using ::ndk::ScopedAStatus;

ScopedAStatus InjectionGate::inject(const Event& event, bool listed, EventOutlet& outlet) {
    if (event.sensorType == SensorType::ADDITIONAL_INFO) return ScopedAStatus::ok();
    if (!listed) return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
    MutexLock lock(outlet.control_mutex);
    if (!injecting_ || !outlet.write_batch_locked(&event, 1)) {
        return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
    }
    return ScopedAStatus::ok();
}

}  // namespace qelvo
