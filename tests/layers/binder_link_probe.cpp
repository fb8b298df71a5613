// Built only by the layer checks, against one library that uses the records without any
// binder runtime: a record's parcel coding and a runtime call must both be missing at link.
#include <android/binder_parcel.h>

#include "android/hardware/sensors/Event.h"

int main() {
    AParcel* parcel = AParcel_create();
    const aidl::android::hardware::sensors::Event event;
    return event.writeToParcel(parcel);
}
