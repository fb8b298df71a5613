// The ISensors transaction function against a service-shaped object: any code, any request
// bytes, any descriptors. It must answer every input without crashing, hanging or leaking
// memory or descriptors.
#include <cstddef>
#include <cstdint>

#include "android/hardware/sensors/BnSensors.h"
#include "fd_budget.h"
#include "fuzz_input.h"
#include "fuzz_sensors_service.h"
#include "qelvo/binder_testing.h"

namespace {

using aidl::android::hardware::sensors::_aidl_android_hardware_sensors_ISensors_onTransact;

// Codes 0 to 11 and the interface version and hash queries.
transaction_code_t code_for(uint8_t selector) {
    switch (selector % 14) {
        case 12:
            return 0x00fffffe;
        case 13:
            return 0x00fffffd;
        default:
            return selector % 14;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One service for the whole run, as in the service process.
    static const std::shared_ptr<aidl::android::hardware::sensors::BnSensors> service =
        qelvo::fuzz::make_fuzz_service();
    static const ndk::SpAIBinder binder = service->asBinder();

    qelvo::fuzz::FdBudget budget;
    qelvo::fuzz::FuzzInput input = qelvo::fuzz::split_input(data, size);
    ndk::ScopedAParcel in =
        qelvo::binder_testing::parcel_from_bytes(input.data, std::move(input.fds));
    ndk::ScopedAParcel out(AParcel_create());
    (void)_aidl_android_hardware_sensors_ISensors_onTransact(binder.get(), code_for(input.selector),
                                                             in.get(), out.get());
    return 0;
}
