// Wire shape of every record and the framing rules that let records of other lengths be read.
#include <gtest/gtest.h>

#include <limits>

#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/AdditionalInfo.h"
#include "android/hardware/sensors/DynamicSensorInfo.h"
#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/ISensors.h"
#include "android/hardware/sensors/SensorInfo.h"
#include "tests/support/fd_util.h"
#include "tests/support/wire.h"

namespace qelvo::testing {
namespace {

using namespace aidl::android::hardware::sensors;
using aidl::android::hardware::common::NativeHandle;
using aidl::android::hardware::common::fmq::GrantorDescriptor;
using aidl::android::hardware::common::fmq::MQDescriptor;
using aidl::android::hardware::common::fmq::SynchronizedReadWrite;
using Payload = Event::EventPayload;

// Fills each field shown with a distinct non-zero value, so a field that is skipped, read into the
// wrong slot or left at its default makes the equality check fail.
SensorInfo sample_sensor() {
    SensorInfo s;
    s.sensorHandle = 3;
    s.name = "AK09918 Magnetometer";
    s.vendor = "AKM";
    s.version = 2;
    s.type = SensorType::MAGNETIC_FIELD;
    s.typeAsString = "android.sensor.magnetic_field";
    s.maxRange = 4912.0f;
    s.resolution = 0.15f;
    s.power = 1.1f;
    s.minDelayUs = 10000;
    s.fifoReservedEventCount = 4;
    s.fifoMaxEventCount = 600;
    s.requiredPermission = "perm";
    s.maxDelayUs = 1000000;
    s.flags = 2;
    return s;
}

// Expected bytes for sample_sensor(). begin() opens a frame whose leading i32 size end() fills in,
// and the size counts its own 4 bytes, so "size 4" means an empty record. Enums travel as their
// i32 value; here the type MAGNETIC_FIELD is the second i32(2).
Wire sample_sensor_wire() {
    return Wire()
        .begin()
        .i32(3)
        .str("AK09918 Magnetometer")
        .str("AKM")
        .i32(2)
        .i32(2)
        .str("android.sensor.magnetic_field")
        .f32(4912.0f)
        .f32(0.15f)
        .f32(1.1f)
        .i32(10000)
        .i32(4)
        .i32(600)
        .str("perm")
        .i32(1000000)
        .i32(2)
        .end();
}

// `record` writes exactly `wire`, and `wire` reads back (to its end) as `record`.
template <typename Record>
void expect_wire(const Record& record, const Wire& wire) {
    // Checks the write side byte for byte, then reads the same bytes back into a default Record.
    EXPECT_EQ(written(record), wire.bytes);
    ndk::ScopedAParcel parcel = wire.parcel();
    Record read;
    ASSERT_EQ(read.readFromParcel(parcel.get()), STATUS_OK);
    // The reader must stop exactly at the end of the bytes. Stopping early would leave bytes for
    // the next field, and reading on would consume them.
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), static_cast<int32_t>(wire.bytes.size()));
    EXPECT_TRUE(read == record);
}

// Records are framed by a size field, and a union is its i32 tag followed by the member. A member
// that is itself a record also gets a non-null marker and its own frame.
TEST(ParcelWire, EachRecordWritesItsFieldsInOrderInsideItsFrame) {
    {
        SCOPED_TRACE("SensorInfo");
        expect_wire(sample_sensor(), sample_sensor_wire());
    }
    {
        SCOPED_TRACE("Event with a vec3: the payload and its member are required records");
        Event e;
        e.timestamp = 0x123456789;
        e.sensorHandle = 1;
        e.sensorType = SensorType::ACCELEROMETER;
        e.payload.set<Payload::vec3>(
            Payload::Vec3{1.5f, -2.0f, 9.75f, SensorStatus::ACCURACY_HIGH});
        // Event frame: i64 timestamp, i32 handle, then sensorType ACCELEROMETER written as 1.
        Wire w = Wire().begin().i64(0x123456789).i32(1).i32(1);
        // The leading i32(1) is the payload's non-null marker, then the vec3 tag. marked() writes
        // the member's marker and opens its frame, and ACCURACY_HIGH goes out as 3. The inner
        // end() closes Vec3 and the outer one closes Event.
        w.i32(1).i32(Payload::vec3).marked().f32(1.5f).f32(-2.0f).f32(9.75f).i32(3).end().end();
        expect_wire(e, w);
    }
    {
        SCOPED_TRACE("scalar and stepCount travel bare, without marker or frame");
        // Primitive members follow the tag directly. The stepCount value 2^40 needs the full i64.
        expect_wire(Payload::make<Payload::scalar>(42.5f), Wire().i32(Payload::scalar).f32(42.5f));
        expect_wire(Payload::make<Payload::stepCount>(int64_t{1} << 40),
                    Wire().i32(Payload::stepCount).i64(int64_t{1} << 40));
    }
    {
        SCOPED_TRACE("Data: a fixed array of 16 floats");
        Payload::Data d;
        // Values i/4 (0, 0.25, 0.5, ...) differ per slot, so swapped or shifted elements are
        // caught.
        for (size_t i = 0; i < d.values.size(); ++i) d.values[i] = static_cast<float>(i) / 4;
        expect_wire(
            Payload::make<Payload::data>(d),
            Wire().i32(Payload::data).marked().f32_array({d.values.begin(), d.values.end()}).end());
    }
    {
        SCOPED_TRACE("AdditionalInfo with float values");
        AdditionalInfo a;
        a.type = AdditionalInfo::AdditionalInfoType::AINFO_INTERNAL_TEMPERATURE;
        a.serial = 7;
        AdditionalInfo::AdditionalInfoPayload::FloatValues v;
        // Only the last of the 14 slots is set, which shows the whole fixed array travels, zeros
        // included.
        v.values[13] = 36.6f;
        a.payload.set<AdditionalInfo::AdditionalInfoPayload::dataFloat>(v);
        std::vector<float> floats(14, 0.0f);
        floats[13] = 36.6f;
        // Frame, type as its i32 value, serial 7, then the payload: marker 1 and tag 1
        // (dataFloat), and then the FloatValues record in its own marked frame.
        expect_wire(a, Wire()
                           .begin()
                           .i32(0x10001)
                           .i32(7)
                           .i32(1)
                           .i32(1)
                           .marked()
                           .f32_array(floats)
                           .end()
                           .end());
    }
    {
        SCOPED_TRACE("DynamicSensorInfo: bool, handle, a required 16-byte identifier");
        DynamicSensorInfo d;
        d.connected = true;
        d.sensorHandle = 9;
        // Bytes 0xF0..0xFF all have the high bit set, so their conversion to int8 on the wire must
        // round-trip unchanged.
        for (size_t i = 0; i < 16; ++i) d.uuid.values[i] = static_cast<uint8_t>(0xF0 + i);
        std::vector<int8_t> bytes;
        for (uint8_t b : d.uuid.values) bytes.push_back(static_cast<int8_t>(b));
        // The bool connected is written as i32 1, and the uuid is a required record: marker,
        // frame, byte array.
        expect_wire(d, Wire().begin().i32(1).i32(9).marked().byte_array(bytes).end().end());
    }
}

// A queue descriptor is framed. It holds a count of 3 grantors, each a marked {fdIndex, offset,
// i64 extent} record, then the marked NativeHandle, then quantum and flags.
TEST(ParcelWire, DescriptorsTravelAsMarkedListsAndParcelDescriptors) {
    MQDescriptor<Event, SynchronizedReadWrite> mq;
    mq.grantors = {{0, 0, 8}, {0, 8, 8}, {0, 16, 960}};
    mq.handle.fds.push_back(memfd_with("ring"));
    mq.handle.fds.push_back(memfd_with("flag"));
    mq.handle.ints = {5, -6};
    mq.quantum = 96;
    mq.flags = 1;
    Wire w = Wire().begin().i32(3);
    for (const GrantorDescriptor& g : mq.grantors) {
        w.marked().i32(g.fdIndex).i32(g.offset).i64(g.extent).end();
    }
    // NativeHandle: fd count 2, then each descriptor as a reference (ref) to its index in the
    // parcel's descriptor table, then the ints array {5, -6}.
    w.marked().i32(2).ref(0).ref(1).i32_array({5, -6}).end().i32(96).i32(1).end();
    EXPECT_EQ(written(mq), w.bytes);

    // The parcel takes ownership of the descriptors it carries, so duplicates are passed and the
    // originals stay open for the same_file checks.
    std::vector<ndk::ScopedFileDescriptor> fds;
    fds.push_back(mq.handle.fds[0].dup());
    fds.push_back(mq.handle.fds[1].dup());
    ndk::ScopedAParcel parcel = w.parcel(std::move(fds));
    MQDescriptor<Event, SynchronizedReadWrite> read;
    ASSERT_EQ(read.readFromParcel(parcel.get()), STATUS_OK);
    EXPECT_EQ(read.grantors, mq.grantors);
    EXPECT_EQ(read.handle.ints, mq.handle.ints);
    EXPECT_EQ(read.quantum, 96);
    EXPECT_EQ(read.flags, 1);
    ASSERT_EQ(read.handle.fds.size(), 2u);
    // Compares the files behind the descriptors, because the number read back need not equal the
    // one written.
    EXPECT_TRUE(same_file(read.handle.fds[0].get(), mq.handle.fds[0].get()));
    EXPECT_TRUE(same_file(read.handle.fds[1].get(), mq.handle.fds[1].get()));

    // SharedMemInfo writes type ASHMEM and format SENSORS_EVENT as 1 each, then size. Its handle
    // is marked, with one fd ref(0) and an empty ints list written as count 0.
    ISensors::SharedMemInfo mem;
    mem.type = ISensors::SharedMemInfo::SharedMemType::ASHMEM;
    mem.format = ISensors::SharedMemInfo::SharedMemFormat::SENSORS_EVENT;
    mem.size = 4096;
    mem.memoryHandle.fds.push_back(memfd_with("direct"));
    EXPECT_EQ(
        written(mem),
        Wire().begin().i32(1).i32(1).i32(4096).marked().i32(1).ref(0).i32(0).end().end().bytes);
}

// Framing, read side, on a SensorInfo whose fields before the read are all set to markers.
struct FrameCase {
    // Label used in SCOPED_TRACE output.
    const char* name;
    Wire wire;
    binder_status_t status;
    // Compared only when status is STATUS_OK.
    SensorInfo expected;  // when the read succeeds
    int32_t end;          // position after a successful read
};

// Each case reads into a copy of `before`. A failed read is checked only for its status, and a
// successful one for which fields changed and where reading ended.
TEST(ParcelFraming, SizeFieldBoundsTheFieldsReadAndWhereReadingEnds) {
    SensorInfo before = sample_sensor();
    // 77 marks a handle that the read did not touch, since no frame below writes 77.
    before.sensorHandle = 77;
    SensorInfo handle_only = before;
    handle_only.sensorHandle = 5;

    // Models a record from a writer with more fields: 8 extra bytes are appended and the size at
    // offset 0 is rewritten to cover them. The reader must skip them and end at bigger_size.
    Wire bigger = sample_sensor_wire();
    bigger.i32(0x11111111).i32(0x22222222);  // bytes a newer writer appended
    int32_t bigger_size = static_cast<int32_t>(bigger.bytes.size());
    std::memcpy(bigger.bytes.data(), &bigger_size, 4);

    // Sizes 0 to 3 and negative sizes are rejected because a frame can't be shorter than its own
    // 4-byte size. Size 4 reads no field, size 8 reads only the handle and never the string after
    // it, and 8000 runs past the data.
    std::vector<FrameCase> cases = {
        {"size 0", Wire().i32(0).i32(5), STATUS_BAD_VALUE, {}, 0},
        {"size 1", Wire().i32(1).i32(5), STATUS_BAD_VALUE, {}, 0},
        {"size 2", Wire().i32(2).i32(5), STATUS_BAD_VALUE, {}, 0},
        {"size 3", Wire().i32(3).i32(5), STATUS_BAD_VALUE, {}, 0},
        {"negative size", Wire().i32(-8).i32(5), STATUS_BAD_VALUE, {}, 0},
        {"size 4: no field", Wire().i32(4).i32(5), STATUS_OK, before, 4},
        {"size 8: the handle alone", Wire().i32(8).i32(5).str("never read"), STATUS_OK, handle_only,
         8},
        {"larger size: unknown bytes skipped", bigger, STATUS_OK, sample_sensor(), bigger_size},
        {"size past the data", Wire().i32(8000).i32(5), STATUS_NOT_ENOUGH_DATA, {}, 0},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::ScopedAParcel parcel = c.wire.parcel();
        // Starting from `before` makes fields outside the frame visible as kept rather than reset.
        SensorInfo s = before;
        ASSERT_EQ(s.readFromParcel(parcel.get()), c.status);
        if (c.status != STATUS_OK) continue;
        EXPECT_EQ(s, c.expected);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), c.end);
    }
}

TEST(ParcelFraming, SizeThatWouldPassTheLargestPositionIsRefused) {
    // The record starts at 4, so any size above INT32_MAX - 4 overflows the end position.
    Wire w = Wire().i32(0).i32(std::numeric_limits<int32_t>::max() - 3).i32(5);
    ndk::ScopedAParcel parcel = w.parcel();
    // Placing the record at 4 makes 4 + (INT32_MAX - 3) equal INT32_MAX + 1, the first size whose
    // end position overflows.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 4), STATUS_OK);
    SensorInfo s;
    EXPECT_EQ(s.readFromParcel(parcel.get()), STATUS_BAD_VALUE);
    // The handle stays 0, so the read failed before any field was decoded.
    EXPECT_EQ(s.sensorHandle, 0);

    Wire at_start = Wire().i32(std::numeric_limits<int32_t>::max()).i32(5);
    ndk::ScopedAParcel p2 = at_start.parcel();
    // At position 0 the largest size still fits; the record then runs out of data.
    EXPECT_EQ(s.readFromParcel(p2.get()), STATUS_NOT_ENOUGH_DATA);
}

// A list is an i32 count, then for each element a non-null marker and the element's framed record.
TEST(ParcelFraming, ListsCarryACountThenOneMarkedRecordEach) {
    std::vector<SensorInfo> list = {sample_sensor(), SensorInfo{}};
    ndk::ScopedAParcel parcel(AParcel_create());
    // The second element is default-built, so its wire form is all zeros and empty strings.
    ASSERT_EQ(qelvo::gen::write_field(parcel.get(), list), STATUS_OK);
    Wire w = Wire().i32(2).i32(1);
    Wire first = sample_sensor_wire();
    w.bytes.insert(w.bytes.end(), first.bytes.begin(), first.bytes.end());
    // Default SensorInfo spelled out field by field, in the same order as sample_sensor_wire.
    w.i32(1).begin().i32(0).str("").str("").i32(0).i32(0).str("").f32(0).f32(0).f32(0);
    w.i32(0).i32(0).i32(0).str("").i32(0).i32(0).end();
    EXPECT_EQ(qelvo::binder_testing::parcel_bytes(parcel.get()), w.bytes);

    // A zero marker inside the list fails the whole read.
    Wire nulled = Wire().i32(1).i32(0);
    // Count 1, then marker 0. A null element is not allowed in a list of records.
    ndk::ScopedAParcel in = nulled.parcel();
    std::vector<SensorInfo> read;
    EXPECT_EQ(qelvo::gen::read_field(in.get(), &read), STATUS_UNEXPECTED_NULL);
}

}  // namespace
}  // namespace qelvo::testing
