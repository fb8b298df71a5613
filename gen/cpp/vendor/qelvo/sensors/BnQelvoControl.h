// Stub base of IQelvoControl implementations: derive, override the six operations, and hand
// out asBinder(). Objects must be made with ndk::SharedRefBase::make.
#pragma once

#include <android/binder_interface_utils.h>

#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace aidl::vendor::qelvo::sensors {

class BnQelvoControl : public ::ndk::BnCInterface<IQelvoControl> {
  public:
    BnQelvoControl() = default;
    ~BnQelvoControl() override = default;

  protected:
    ::ndk::SpAIBinder createBinder() override;
};

// The class handle and transaction function (codes 1 to 6, `in` after the interface header).
extern AIBinder_Class* const _g_aidl_vendor_qelvo_sensors_IQelvoControl_clazz;
binder_status_t _aidl_vendor_qelvo_sensors_IQelvoControl_onTransact(AIBinder* binder,
                                                                    transaction_code_t code,
                                                                    const AParcel* in,
                                                                    AParcel* out);

}  // namespace aidl::vendor::qelvo::sensors
