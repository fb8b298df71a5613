// Stub base of ISensors implementations: derive, override the ten operations, and hand out
// asBinder() (at most one live binder per object; its user data keeps the object alive).
// Objects must be made with ndk::SharedRefBase::make.
#pragma once

#include <android/binder_interface_utils.h>

#include "android/hardware/sensors/ISensors.h"

namespace aidl::android::hardware::sensors {

class BnSensors : public ::ndk::BnCInterface<ISensors> {
  public:
    BnSensors() = default;
    ~BnSensors() override = default;

  protected:
    // A new local binder of the ISensors class whose user data holds this object.
    ::ndk::SpAIBinder createBinder() override;
};

// The class handle (null if defining it failed) and transaction function, defined before main.
// The transaction function serves codes 1 to 10 for the object in `binder`'s user data, with
// `in` positioned after the interface header; any thread.
extern AIBinder_Class* const _g_aidl_android_hardware_sensors_ISensors_clazz;
binder_status_t _aidl_android_hardware_sensors_ISensors_onTransact(AIBinder* binder,
                                                                   transaction_code_t code,
                                                                   const AParcel* in, AParcel* out);

}  // namespace aidl::android::hardware::sensors
