// The service object the transaction fuzzer talks to: the real QelvoSensors (with fixed device
// parameters), releasing each input's event queue before the input ends.
#pragma once

#include <memory>

#include "android/hardware/sensors/BnSensors.h"

namespace qelvo::fuzz {

std::shared_ptr<aidl::android::hardware::sensors::BnSensors> make_fuzz_service();

}  // namespace qelvo::fuzz
