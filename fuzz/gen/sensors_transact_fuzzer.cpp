// The ISensors transaction function against the real QelvoSensors: any code, any request
// bytes, any descriptors, in either mode, on a fresh service or one already streaming into a
// queue. After the transaction the pump is stepped once into whatever queue the service then
// holds. It must answer every input without crashing, hanging or leaking memory or
// descriptors.
#include <cstddef>
#include <cstdint>

#include "android/hardware/sensors/BnSensors.h"
#include "fd_budget.h"
#include "fuzz_input.h"
#include "fuzz_sensors_service.h"
#include "qelvo/binder_testing.h"

namespace {

using aidl::android::hardware::sensors::_aidl_android_hardware_sensors_ISensors_onTransact;

constexpr uint8_t kCodes = 14;

// Codes 0 to 11 and the interface version and hash queries.
transaction_code_t code_for(uint8_t selector) {
    switch (selector % kCodes) {
        case 12:
            return 0x00fffffe;
        case 13:
            return 0x00fffffd;
        default:
            return selector % kCodes;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelvo::fuzz::FdBudget budget;
    qelvo::fuzz::FuzzInput input = qelvo::fuzz::split_input(data, size);
    // The selector's quotient picks the setup, so selectors 0 to 13 keep their old meaning
    // (a fresh service in the default mode).
    qelvo::fuzz::FuzzService service(
        qelvo::fuzz::ServiceSetup::from_bits(static_cast<uint8_t>(input.selector / kCodes)));
    {
        ndk::ScopedAParcel in =
            qelvo::binder_testing::parcel_from_bytes(input.data, std::move(input.fds));
        ndk::ScopedAParcel out(AParcel_create());
        (void)_aidl_android_hardware_sensors_ISensors_onTransact(
            service.binder(), code_for(input.selector), in.get(), out.get());
    }
    service.step_pump();
    return 0;
}
