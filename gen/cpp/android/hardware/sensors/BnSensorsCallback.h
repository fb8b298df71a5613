// Stub base of ISensorsCallback implementations: derive, override the operations, and hand out
// asBinder(). Objects must be made with ndk::SharedRefBase::make.
#pragma once

#include <android/binder_interface_utils.h>

#include "android/hardware/sensors/ISensorsCallback.h"

namespace aidl::android::hardware::sensors {

class BnSensorsCallback : public ::ndk::BnCInterface<ISensorsCallback> {
  public:
    BnSensorsCallback() = default;
    ~BnSensorsCallback() override = default;

  protected:
    // A new local binder of the ISensorsCallback class whose user data holds this object.
    ::ndk::SpAIBinder createBinder() override;
};

// The class handle (null if defining it failed) and transaction function, defined before main.
extern AIBinder_Class* const _g_aidl_android_hardware_sensors_ISensorsCallback_clazz;
binder_status_t _aidl_android_hardware_sensors_ISensorsCallback_onTransact(AIBinder* binder,
                                                                           transaction_code_t code,
                                                                           const AParcel* in,
                                                                           AParcel* out);

}  // namespace aidl::android::hardware::sensors
