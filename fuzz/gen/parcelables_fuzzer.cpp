// Each record's readFromParcel on any bytes and descriptors (byte 0 selects the record). What
// reads back must write, read again and write the same bytes: coding is a fixed point after
// one round.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "android/hardware/common/NativeHandle.h"
#include "android/hardware/common/fmq/GrantorDescriptor.h"
#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/AdditionalInfo.h"
#include "android/hardware/sensors/DynamicSensorInfo.h"
#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/ISensors.h"
#include "android/hardware/sensors/SensorInfo.h"
#include "fd_budget.h"
#include "fuzz_input.h"
#include "qelvo/binder_testing.h"
#include "qelvo/gen/parcel_fields.h"

namespace {

using namespace aidl::android::hardware::sensors;
using aidl::android::hardware::common::NativeHandle;
using aidl::android::hardware::common::fmq::GrantorDescriptor;
using aidl::android::hardware::common::fmq::MQDescriptor;
using aidl::android::hardware::common::fmq::SynchronizedReadWrite;

// Reports a failed round trip on stderr and aborts, so the fuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "parcelables fuzzer: %s\n", what);
    std::abort();
}

// Generated records that satisfy qelvo::gen::Parcelable read themselves; any other type goes
// through read_field.
template <typename R>
binder_status_t read(const AParcel* parcel, R* r) {
    if constexpr (qelvo::gen::Parcelable<R>) {
        return r->readFromParcel(parcel);
    } else {
        return qelvo::gen::read_field(parcel, r);
    }
}

// Uses the same split as read, so each type is written by the path that matches how it was read.
template <typename R>
binder_status_t write(AParcel* parcel, const R& r) {
    if constexpr (qelvo::gen::Parcelable<R>) {
        return r.writeToParcel(parcel);
    } else {
        return qelvo::gen::write_field(parcel, r);
    }
}

// Input that fails to read, or whose record will not write, is skipped quietly. Only failures
// after the first successful write abort.
template <typename R>
void round_trip(const AParcel* in) {
    R first{};
    if (read(in, &first) != STATUS_OK) return;
    ndk::ScopedAParcel once(AParcel_create());
    // A record read from a peer may still not fit a parcel of ours (too many descriptors).
    if (write(once.get(), first) != STATUS_OK) return;

    // Rewinds to the start. Without it, the read-back would begin at the end of what was just
    // written.
    AParcel_setDataPosition(once.get(), 0);
    R second{};
    if (read(once.get(), &second) != STATUS_OK) fail("what was written does not read back");
    // Reading back must consume exactly what was written. Any bytes left over abort the run.
    if (AParcel_getDataPosition(once.get()) != AParcel_getDataSize(once.get())) {
        fail("reading back stopped before the end of what was written");
    }
    ndk::ScopedAParcel twice(AParcel_create());
    if (write(twice.get(), second) != STATUS_OK) fail("a record read back does not write");
    // Compares the first and second writes, not the input bytes. The encoding only has to be fixed
    // after one round.
    if (qelvo::binder_testing::parcel_bytes(once.get()) !=
        qelvo::binder_testing::parcel_bytes(twice.get())) {
        fail("the second round wrote other bytes");
    }
}

using Reader = void (*)(const AParcel*);
// In RecordKind order.
constexpr Reader kReaders[] = {
    round_trip<SensorInfo>,
    round_trip<Event>,
    round_trip<Event::EventPayload>,
    round_trip<AdditionalInfo>,
    round_trip<AdditionalInfo::AdditionalInfoPayload>,
    round_trip<DynamicSensorInfo>,
    round_trip<GrantorDescriptor>,
    round_trip<NativeHandle>,
    round_trip<MQDescriptor<Event, SynchronizedReadWrite>>,
    round_trip<MQDescriptor<int32_t, SynchronizedReadWrite>>,
    round_trip<ISensors::SharedMemInfo>,
    round_trip<std::vector<SensorInfo>>,
};
// Keeps the table the same length as the RecordKind count, so adding a kind without a reader fails
// to compile.
static_assert(std::size(kReaders) == qelvo::fuzz::kRecordKinds, "one reader per RecordKind");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelvo::fuzz::FdBudget budget;
    qelvo::fuzz::FuzzInput input = qelvo::fuzz::split_input(data, size);
    ndk::ScopedAParcel in =
        qelvo::binder_testing::parcel_from_bytes(input.data, std::move(input.fds));
    // The modulo keeps every selector in range. With 12 readers, selector 13 gives 13 % 12 = 1,
    // which runs round_trip<Event>.
    kReaders[input.selector % std::size(kReaders)](in.get());
    return 0;
}
