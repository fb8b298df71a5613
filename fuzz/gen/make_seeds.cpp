// Writes the seed corpora of the gen fuzzers: one valid request per ISensors transaction and
// one encoded record per record kind, in the layout of fuzz_input.h.
// Usage: gen_fuzz_seeds CORPUS_DIR   (writes CORPUS_DIR/sensors_transact, .../parcelables)
#include <android/binder_parcel.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "android/hardware/sensors/ISensors.h"
#include "fuzz_input.h"
#include "qelvo/binder_testing.h"
#include "qelvo/gen/binder_calls.h"

namespace {

using namespace aidl::android::hardware::sensors;
using namespace qelvo::fuzz;
using Payload = Event::EventPayload;

// Masks of fuzz_input.h.
constexpr uint8_t kMemfd = 0x01;
constexpr uint8_t kDevNull = 0x08;
constexpr uint8_t kMemfdAgain = 0x10;

// Writes the selector as byte 0, the descriptor mask as byte 1, then the parcel's bytes from
// parcel_bytes. If write fails, no file is opened. The result is the stream's state after the last
// write.
bool save(const std::filesystem::path& file, uint8_t selector, uint8_t mask,
          const std::function<binder_status_t(AParcel*)>& write) {
    ndk::ScopedAParcel parcel(AParcel_create());
    if (write(parcel.get()) != STATUS_OK) {
        std::fprintf(stderr, "could not encode %s\n", file.c_str());
        return false;
    }
    std::vector<uint8_t> bytes = qelvo::binder_testing::parcel_bytes(parcel.get());
    std::ofstream out(file, std::ios::binary);
    out.put(static_cast<char>(selector)).put(static_cast<char>(mask));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Builds four grantors at offsets 0, 8, 16 and 16 + quantum*4. For quantum 96, the third spans 384
// bytes from 16 and the fourth starts at 400; for quantum 4, the third spans 16 bytes and the
// fourth starts at 32.
template <typename Descriptor>
Descriptor queue(int32_t quantum, int fd) {
    Descriptor d;
    d.grantors = {{0, 0, 8}, {0, 8, 8}, {0, 16, quantum * 4}, {0, 16 + quantum * 4, 4}};
    // F_DUPFD_CLOEXEC gives the descriptor its own copy of fd, so the caller's
    // ScopedFileDescriptor keeps and closes the original.
    d.handle.fds.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    d.quantum = quantum;
    d.flags = 1;
    return d;
}

// One accelerometer record, used on its own and twice in the list seed.
SensorInfo sensor() {
    SensorInfo s;
    s.sensorHandle = 1;
    s.name = "BMI270 Accelerometer";
    s.vendor = "Bosch";
    s.version = 1;
    s.type = SensorType::ACCELEROMETER;
    s.typeAsString = "android.sensor.accelerometer";
    s.maxRange = 78.4532f;
    s.resolution = 0.0023928226f;
    s.power = 0.18f;
    s.minDelayUs = 5000;
    s.maxDelayUs = 1000000;
    return s;
}

// Only values[0] and values[4] are set; the other slots keep their defaults.
Event event() {
    Event e;
    e.timestamp = 1'000'000'000;
    e.sensorHandle = 7;
    e.sensorType = SensorType::ROTATION_VECTOR;
    Payload::Data d;
    d.values[0] = 0.5f;
    d.values[4] = -1.0f;
    e.payload.set<Payload::data>(d);
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::path transact = std::filesystem::path(argv[1]) / "sensors_transact";
    std::filesystem::path records = std::filesystem::path(argv[1]) / "parcelables";
    std::filesystem::create_directories(transact);
    std::filesystem::create_directories(records);
    // Unsized memfds: a backs the event queue and the shared memory handle, and b backs the
    // wake-lock queue.
    ndk::ScopedFileDescriptor a(memfd_create("seed", MFD_CLOEXEC));
    ndk::ScopedFileDescriptor b(memfd_create("seed", MFD_CLOEXEC));
    using qelvo::gen::write_args;

    auto events = queue<ISensors::EventQueueDescriptor>(96, a.get());
    auto wake = queue<ISensors::WakeLockQueueDescriptor>(4, b.get());
    ISensors::SharedMemInfo mem;
    mem.type = ISensors::SharedMemInfo::SharedMemType::ASHMEM;
    mem.format = ISensors::SharedMemInfo::SharedMemFormat::SENSORS_EVENT;
    // 104 * 16 = 1664 bytes.
    mem.size = 104 * 16;
    mem.memoryHandle.fds.emplace_back(fcntl(a.get(), F_DUPFD_CLOEXEC, 0));
    int32_t one = 1, two = 2, four = 4, nine = 9;
    int64_t period = 20'000'000, latency = 0;
    bool on = true;
    auto rate = ISensors::RateLevel::NORMAL;
    auto mode = ISensors::OperationMode::NORMAL;
    // The initialize request: both queue descriptors, then a null strong binder as its last
    // argument.
    auto init = [&](AParcel* p) {
        binder_status_t s = write_args(events, wake)(p);
        return s == STATUS_OK ? AParcel_writeStrongBinder(p, nullptr) : s;
    };
    Event ev = event();

    bool ok = true;
    // Selectors 1 to 10 give the ISensors transactions in alphabetical order of their names; mask
    // 0 attaches no descriptor.
    ok &= save(transact / "activate", 1, 0, write_args(one, on));
    ok &= save(transact / "batch", 2, 0, write_args(two, period, latency));
    ok &= save(transact / "configDirectReport", 3, 0, write_args(one, four, rate));
    ok &= save(transact / "flush", 4, 0, write_args(four));
    ok &= save(transact / "getSensorsList", 5, 0, write_args());
    // Two table entries, the memfd and its second reference, one for the single fd of each queue
    // descriptor.
    ok &= save(transact / "initialize", 6, kMemfd | kMemfdAgain, init);
    ok &= save(transact / "injectSensorData", 7, 0, write_args(ev));
    ok &= save(transact / "registerDirectChannel", 8, kMemfd, write_args(mem));
    ok &= save(transact / "setOperationMode", 9, 0, write_args(mode));
    ok &= save(transact / "unregisterDirectChannel", 10, 0, write_args(nine));
    // The same requests to a service in other setups: the selector's quotient by 14 holds the
    // bits of ServiceSetup (fuzz_sensors_service.h): 1 platform mode, 2 already streaming into
    // a queue, 4 data injection.
    constexpr uint8_t kPlatform = 14 * 1, kStreaming = 14 * 2, kInjecting = 14 * 4;
    // 15 / 14 = 1 selects platform mode, and the remainder 1 is activate's selector in the base
    // seeds.
    ok &= save(transact / "activate_platform", kPlatform + 1, 0, write_args(one, on));
    ok &= save(transact / "batch_platform", kPlatform + 2, 0, write_args(two, period, latency));
    ok &= save(transact / "flush_streaming", kStreaming + 4, 0, write_args(four));
    ok &= save(transact / "flush_platform_streaming", kPlatform + kStreaming + 4, 0,
               write_args(four));
    ok &= save(transact / "initialize_platform_streaming", kPlatform + kStreaming + 6,
               kMemfd | kMemfdAgain, init);
    // 14 + 28 + 56 + 7 = 105: the quotient 7 sets all three setup bits, and the remainder 7 is the
    // injectSensorData selector.
    ok &= save(transact / "injectSensorData_platform_injecting",
               kPlatform + kStreaming + kInjecting + 7, 0, write_args(ev));
    ok &= save(transact / "setOperationMode_platform_injecting", kPlatform + kInjecting + 9, 0,
               write_args(mode));

    // The writer captures the record by reference; a temporary such as sensor() lives until the
    // end of the full expression, which includes the save call that uses it.
    auto body = [](const auto& record) {
        return [&record](AParcel* p) { return record.writeToParcel(p); };
    };
    AdditionalInfo info;
    info.type = AdditionalInfo::AdditionalInfoType::AINFO_SENSOR_PLACEMENT;
    info.serial = 3;
    AdditionalInfo::AdditionalInfoPayload::FloatValues placement;
    placement.values[0] = 1.0f;
    info.payload.set<AdditionalInfo::AdditionalInfoPayload::dataFloat>(placement);
    DynamicSensorInfo dynamic;
    dynamic.connected = true;
    dynamic.sensorHandle = 0x5F000001;
    dynamic.uuid.values[0] = 0xA5;
    aidl::android::hardware::common::fmq::GrantorDescriptor grantor{0, 16, 960};
    // The second entry gets its own handle and name, so the list holds two distinct sensors.
    std::vector<SensorInfo> list = {sensor(), sensor()};
    list[1].sensorHandle = 5;
    list[1].name = "TCS3701 Ambient Light";

    // Each record's selector is its RecordKind value, which is below kRecordKinds, so the modulo
    // leaves it unchanged; the mask supplies the descriptors that a record carries.
    ok &= save(records / "sensor_info", kSensorInfo, 0, body(sensor()));
    ok &= save(records / "event", kEvent, 0, body(ev));
    ok &= save(records / "event_payload_meta", kEventPayload, 0,
               body(Payload::make<Payload::meta>(Payload::MetaData{
                   Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE})));
    ok &= save(records / "additional_info", kAdditionalInfo, 0, body(info));
    ok &= save(records / "additional_info_payload", kAdditionalInfoPayload, 0, body(info.payload));
    ok &= save(records / "dynamic_sensor_info", kDynamicSensorInfo, 0, body(dynamic));
    ok &= save(records / "grantor", kGrantorDescriptor, 0, body(grantor));
    // memoryHandle holds one fd, so this seed attaches one memfd.
    ok &= save(records / "native_handle", kNativeHandle, kMemfd, body(mem.memoryHandle));
    ok &= save(records / "event_queue", kEventQueueDescriptor, kMemfd, body(events));
    // The wake-lock queue seed attaches /dev/null rather than a memfd.
    ok &= save(records / "wake_lock_queue", kWakeLockQueueDescriptor, kDevNull, body(wake));
    ok &= save(records / "shared_mem_info", kSharedMemInfo, kMemfd, body(mem));
    // A vector has no writeToParcel of its own, so write_field writes the list.
    ok &= save(records / "sensor_info_list", kSensorInfoList, 0,
               [&list](AParcel* p) { return qelvo::gen::write_field(p, list); });
    return ok ? 0 : 1;
}
