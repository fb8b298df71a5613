// The client's connection to the sensors HAL: found through the service manager, watched for
// death. Every call on it fails promptly (DEAD_OBJECT) once the service is gone, so nothing
// here can hang on a dead service.
#pragma once

#include <android/binder_auto_utils.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/result.h"

#include "android/hardware/sensors/ISensors.h"

namespace qelvo::client {

using ::aidl::android::hardware::sensors::ISensors;

inline constexpr const char* kInstance = "android.hardware.sensors.ISensors/default";

class SensorService {
  public:
    // Looks the instance up, retrying until `wait` has passed (0: one look). An Error with a
    // one-line reason when it is not registered or the manager cannot be reached.
    static Result<SensorService> find(std::chrono::milliseconds wait);

    ISensors& hal() const { return *hal_; }
    // True once the service's death has been noticed (a death notification or a failed call).
    bool dead() const;

  private:
    SensorService(::ndk::SpAIBinder binder, std::shared_ptr<ISensors> hal,
                  ::ndk::ScopedAIBinder_DeathRecipient recipient)
        : binder_(std::move(binder)), hal_(std::move(hal)), recipient_(std::move(recipient)) {}

    ::ndk::SpAIBinder binder_;
    std::shared_ptr<ISensors> hal_;
    ::ndk::ScopedAIBinder_DeathRecipient recipient_;
};

// Ok for an ok status; otherwise "<what> failed: <description>", or "the service died" when the
// status says the service is gone, with the status's exception code.
Status call_status(const ::ndk::ScopedAStatus& status, const char* what);

}  // namespace qelvo::client
