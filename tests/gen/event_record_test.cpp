// The bytes of Event records as a reader of the shared ring sees them.
#include "android/hardware/sensors/Event.h"

#include <array>
#include <cstring>

#include <gtest/gtest.h>

namespace qelvo::testing {

using namespace ::aidl::android::hardware::sensors;

namespace {

using Payload = Event::EventPayload;
using Bytes = std::array<unsigned char, sizeof(Event)>;

// Copies the object's raw bytes, padding included, as a reader of the ring would see them.
Bytes BytesOf(const Event& e) {
    Bytes b;
    std::memcpy(b.data(), &e, sizeof(e));
    return b;
}

// An event whose value area is full of non-zero bytes, as a reused slot or record would be.
Event Dirty() {
    Event e;
    Payload::Data data;
    // -1.5f has no zero bytes, so any byte a later payload leaves untouched shows up as non-zero.
    data.values.fill(-1.5f);
    e.payload.set<Payload::data>(data);
    return e;
}

int32_t Int32At(const Bytes& b, size_t offset) {
    int32_t v;
    // memcpy reads a value at any offset without an unaligned or aliased access.
    std::memcpy(&v, &b[offset], sizeof(v));
    return v;
}
float FloatAt(const Bytes& b, size_t offset) {
    float v;
    std::memcpy(&v, &b[offset], sizeof(v));
    return v;
}
// Checks the half-open range [begin, end).
void ExpectZero(const Bytes& b, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;
}

// Offsets: timestamp 0, sensorHandle 8, sensorType 12, payload tag at 16, member from 24;
// META_DATA reads 0 and the meta tag is 3, and setting meta clears bytes 28 to 39 that Dirty
// filled.
TEST(EventRecord, FlushCompleteEventBytes) {
    Event e = Dirty();
    e.timestamp = 0x0102030405060708;
    e.sensorHandle = 5;
    e.sensorType = SensorType::META_DATA;
    e.payload.set<Payload::meta>(
        Payload::MetaData{Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE});
    const Bytes b = BytesOf(e);
    int64_t timestamp;
    std::memcpy(&timestamp, &b[0], 8);
    EXPECT_EQ(timestamp, 0x0102030405060708);
    EXPECT_EQ(Int32At(b, 8), 5);
    EXPECT_EQ(Int32At(b, 12), 0);
    EXPECT_EQ(b[16], 3);
    EXPECT_EQ(Int32At(b, 24), 1);
    ExpectZero(b, 28, 40);
}

TEST(EventRecord, Vec3StatusAndPaddingBytes) {
    Payload::Vec3 v;
    // The 0xab bytes reach Vec3's padding; bytes 37 to 39 still read zero, so the padding is not
    // copied into the event.
    std::memset(static_cast<void*>(&v), 0xab, sizeof(v));  // padding with stray content
    v.x = 1.0f;
    v.y = -2.0f;
    v.z = 9.5f;
    v.status = SensorStatus::ACCURACY_HIGH;
    Event e = Dirty();
    e.payload.set<Payload::vec3>(v);
    const Bytes b = BytesOf(e);
    EXPECT_EQ(b[16], 0);
    EXPECT_EQ(FloatAt(b, 24), 1.0f);
    EXPECT_EQ(FloatAt(b, 28), -2.0f);
    EXPECT_EQ(FloatAt(b, 32), 9.5f);
    // ACCURACY_HIGH is stored as one byte, 3, right after z.
    EXPECT_EQ(b[36], 3);
    ExpectZero(b, 37, 40);
    // Equal although v's padding holds 0xab, since equality compares members.
    EXPECT_EQ(e.payload.get<Payload::vec3>(), v);
}

TEST(EventRecord, SmallMembersLeaveTheRestOfTheDefaultZero) {
    const struct {
        const char* label;
        Payload payload;
        int8_t tag;
        size_t covered_end;  // first byte (from the Event start) the member does not cover
    } kCases[] = {
        {"scalar", Payload::make<Payload::scalar>(320.5f), 4, 28},
        {"vec4", Payload::make<Payload::vec4>(Payload::Vec4{1, 2, 3, -4}), 1, 40},
        {"heading", Payload::make<Payload::heading>(Payload::Heading{90, 1}), 14, 32},
    };
    // Tag and extent per member: scalar 4 covers 24 to 27, vec4 1 covers 24 to 39, heading 14
    // covers 24 to 31, and each leaves the bytes after it zero.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        Event e = Dirty();
        e.payload = c.payload;
        const Bytes b = BytesOf(e);
        EXPECT_EQ(static_cast<int8_t>(b[16]), c.tag);
        ExpectZero(b, c.covered_end, 40);
    }
    EXPECT_EQ(Payload::make<Payload::scalar>(320.5f).get<Payload::scalar>(), 320.5f);
}

TEST(EventRecord, DefaultIsAllZeroVec3) {
    const Bytes b = BytesOf(Event{});
    // Every byte of a default Event is zero, and its tag is vec3, tag 0.
    ExpectZero(b, 0, sizeof(Event));
    EXPECT_EQ(Event{}.payload.getTag(), Payload::vec3);
}

TEST(EventRecord, EqualityFollowsTheTaggedMember) {
    Payload::Data data;
    data.values[4] = -1.0f;
    const Payload a = Payload::make<Payload::data>(data);
    EXPECT_EQ(a, Payload::make<Payload::data>(data));
    // Changing the last data value alone makes the payloads differ, so every value is compared.
    data.values[15] = 1.0f;
    EXPECT_NE(a, Payload::make<Payload::data>(data));
    // Same leading bytes, different member.
    EXPECT_NE(Payload::make<Payload::scalar>(0.0f),
              Payload::make<Payload::meta>(Payload::MetaData{}));
}

// Reading a member other than the one the tag names aborts; the empty pattern accepts any death
// message.
TEST(EventRecordDeathTest, ReadingAnotherMemberAborts) {
    const Payload p = Payload::make<Payload::scalar>(1.0f);
    EXPECT_DEATH((void)p.get<Payload::vec3>(), "");
}

}  // namespace
}  // namespace qelvo::testing
