// The service object the transaction fuzzer talks to. For now a double shaped like the real
// service: it takes every operation, duplicates the descriptors it receives (as the event queue
// does when it attaches) and closes them before returning, so no descriptor outlives a call.
// Replace the body of make_fuzz_service() with the real service when it exists.
#pragma once

#include <memory>

#include "android/hardware/sensors/BnSensors.h"

namespace qelvo::fuzz {

std::shared_ptr<aidl::android::hardware::sensors::BnSensors> make_fuzz_service();

}  // namespace qelvo::fuzz
