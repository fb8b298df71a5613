// The two unions' tag rules and the exact counts of fixed-size arrays.
#include <gtest/gtest.h>

#include <utility>

#include "android/hardware/sensors/AdditionalInfo.h"
#include "android/hardware/sensors/DynamicSensorInfo.h"
#include "android/hardware/sensors/Event.h"
#include "tests/support/wire.h"

namespace qelvo::testing {
namespace {

using namespace aidl::android::hardware::sensors;
using Payload = Event::EventPayload;
using InfoPayload = AdditionalInfo::AdditionalInfoPayload;

// One value per member, different from the member's zero value.
template <Payload::Tag T>
Payload sample_payload() {
    using M = std::remove_cvref_t<decltype(std::declval<const Payload&>().get<T>())>;
    // Starts from M's zero value so only the one field set below differs from it.
    M m{};
    if constexpr (std::is_same_v<M, float>) {
        m = 2.5f;
    } else if constexpr (std::is_same_v<M, int64_t>) {
        // -(2^35) is negative and needs more than 32 bits, so a truncated or sign-lost i64 fails
        // the comparison.
        m = -(int64_t{1} << 35);
    } else if constexpr (std::is_same_v<M, DynamicSensorInfo>) {
        m.connected = true;
        m.sensorHandle = 12;
        // Setting the last uuid byte shows all 16 bytes are carried.
        m.uuid.values[15] = 0xAB;
    } else if constexpr (std::is_same_v<M, AdditionalInfo>) {
        m.serial = 4;
        InfoPayload::Int32Values v;
        v.values[0] = -1;
        // `template` is needed because m's type depends on T.
        m.payload.template set<InfoPayload::dataInt32>(v);
    } else if constexpr (std::is_same_v<M, Payload::MetaData>) {
        m.what = Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE;
    } else {
        // Every other member starts with a float or an array of floats.
        reinterpret_cast<float*>(&m)[0] = 7.25f;
    }
    // The remaining members are taken to start with a float, and setting the first one to 7.25
    // makes them differ from zero.
    return Payload::make<T>(m);
}

// The fold expression calls `one` once per tag, 0 through kTagCount - 1. Each call gets its tag as
// a compile-time constant, so get<T>, make<T> and the tag check are all instantiated per member.
template <size_t... I>
void expect_every_member_round_trips(std::index_sequence<I...>) {
    // Writes the sample, reads it into a fresh union, and requires the same tag, equal contents
    // and the read position at the last byte.
    auto one = [](auto tag) {
        SCOPED_TRACE(static_cast<int>(decltype(tag)::value));
        Payload p = sample_payload<decltype(tag)::value>();
        std::vector<uint8_t> bytes = written(p);
        ndk::ScopedAParcel parcel = qelvo::binder_testing::parcel_from_bytes(bytes);
        Payload read;
        ASSERT_EQ(read.readFromParcel(parcel.get()), STATUS_OK);
        EXPECT_EQ(read.getTag(), decltype(tag)::value);
        EXPECT_TRUE(read == p);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), static_cast<int32_t>(bytes.size()));
    };
    (one(std::integral_constant<Payload::Tag, static_cast<Payload::Tag>(I)>{}), ...);
}

// kTagCount makes the loop cover each member without listing them.
TEST(EventPayloadCoding, EveryMemberRoundTripsUnderItsOwnTag) {
    expect_every_member_round_trips(std::make_index_sequence<Payload::kTagCount>{});
}

struct TagCase {
    const char* name;
    Wire wire;
    binder_status_t status;
    // A failed read must leave the union as it was, so this is `before` for failing cases.
    Payload expected;  // the union after the read, also when it fails
};

// Only the tag's low byte selects the member and is read as a signed byte, so 0x80 is negative. 15
// and 127 select no member. Tag 3 is meta, a record member, so marker 0 gives UNEXPECTED_NULL and
// a missing frame gives NOT_ENOUGH_DATA.
TEST(EventPayloadCoding, TagIsTheLowByteAndOutOfRangeOrNullMembersFail) {
    // vec4 with known values, so an unchanged union on failure is checkable.
    Payload before = Payload::make<Payload::vec4>(Payload::Vec4{1, 2, 3, 4});
    Payload meta;
    meta.set<Payload::meta>(
        Payload::MetaData{Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE});
    std::vector<TagCase> cases = {
        {"tag 15", Wire().i32(15).f32(1), STATUS_BAD_VALUE, before},
        {"tag 127", Wire().i32(127).f32(1), STATUS_BAD_VALUE, before},
        {"low byte 0x80 (negative)", Wire().i32(0x80).f32(1), STATUS_BAD_VALUE, before},
        {"tag 3, marker 0", Wire().i32(3).i32(0), STATUS_UNEXPECTED_NULL, before},
        {"tag 3, member cut short", Wire().i32(3).i32(1), STATUS_NOT_ENOUGH_DATA, before},
        {"upper bits ignored: 0x7FFFFF04 is scalar", Wire().i32(0x7FFFFF04).f32(0.5f), STATUS_OK,
         Payload::make<Payload::scalar>(0.5f)},
        {"0x103 is meta", Wire().i32(0x103).marked().i32(1).end(), STATUS_OK, meta},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::ScopedAParcel parcel = c.wire.parcel();
        Payload p = before;
        EXPECT_EQ(p.readFromParcel(parcel.get()), c.status);
        EXPECT_TRUE(p == c.expected);
    }
}

// The low byte again selects the member: 257 is 0x101, so it reads as 1 (dataFloat). Tag 2 has no
// member, and -1 has a low byte of 0xFF, which is negative.
TEST(AdditionalInfoPayloadCoding, OnlyTagsZeroAndOneByTheLowByte) {
    std::vector<float> floats(14, 0.0f);
    floats[2] = 3.0f;
    InfoPayload::FloatValues fv;
    fv.values[2] = 3.0f;
    InfoPayload as_float = InfoPayload::make<InfoPayload::dataFloat>(fv);
    InfoPayload before;  // dataInt32, zeros

    struct Case {
        const char* name;
        int32_t tag;
        binder_status_t status;
        InfoPayload expected;
    };
    std::vector<Case> cases = {
        {"tag 1", 1, STATUS_OK, as_float},
        {"tag 257 reads as 1", 257, STATUS_OK, as_float},
        {"tag 2", 2, STATUS_BAD_VALUE, before},
        {"tag -1", -1, STATUS_BAD_VALUE, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same FloatValues body follows each tag, so only the tag decides the outcome.
        Wire w = Wire().i32(c.tag).marked().f32_array(floats).end();
        ndk::ScopedAParcel parcel = w.parcel();
        InfoPayload p = before;
        EXPECT_EQ(p.readFromParcel(parcel.get()), c.status);
        EXPECT_TRUE(p == c.expected);
    }
}

// A record holding one fixed-size array, read from a frame around an array of `count`.
struct ArrayCase {
    // Label used in SCOPED_TRACE output.
    const char* name;
    // Element count to write; a negative value writes a null array.
    int32_t count;
    // Decodes the bytes as one record type and returns its status.
    binder_status_t (*read)(const Wire&);
    // Whether the read is expected to succeed.
    bool ok;
};

// Reads one Record from the bytes and keeps only the status, so cases of different types fit one
// table.
template <typename Record>
binder_status_t read_record(const Wire& w) {
    ndk::ScopedAParcel parcel = w.parcel();
    Record r;
    return r.readFromParcel(parcel.get());
}

// A frame around one float array. A negative count writes the array length as -1, which is a null
// array.
Wire float_array_record(int32_t count) {
    Wire w = Wire().begin();
    // The null-array length is written as -1 whatever negative count the caller passes.
    if (count < 0) return w.i32(-1).end();
    return w.f32_array(std::vector<float>(static_cast<size_t>(count), 1.0f)).end();
}

// Each fixed-size array must arrive with exactly its declared length: 14 for Int32Values and
// FloatValues, 15 for Pose6Dof, 16 for Data. One element too few or too many fails, and so does a
// null array.
TEST(FixedArrayCoding, ExactlyTheDeclaredCountIsAccepted) {
    std::vector<ArrayCase> cases = {
        {"Int32Values 14", 14, &read_record<InfoPayload::Int32Values>, true},
        {"Int32Values 13", 13, &read_record<InfoPayload::Int32Values>, false},
        {"Int32Values 15", 15, &read_record<InfoPayload::Int32Values>, false},
        {"Int32Values null", -1, &read_record<InfoPayload::Int32Values>, false},
        {"FloatValues 14", 14, &read_record<InfoPayload::FloatValues>, true},
        {"FloatValues 15", 15, &read_record<InfoPayload::FloatValues>, false},
        {"Pose6Dof 15", 15, &read_record<Payload::Pose6Dof>, true},
        {"Pose6Dof 16", 16, &read_record<Payload::Pose6Dof>, false},
        {"Data 16", 16, &read_record<Payload::Data>, true},
        {"Data 15", 15, &read_record<Payload::Data>, false},
        {"Data 17", 17, &read_record<Payload::Data>, false},
    };
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Element bits are the same for int32 and float arrays, only the count matters here.
        binder_status_t s = c.read(float_array_record(c.count));
        EXPECT_EQ(s == STATUS_OK, c.ok) << s;
    }
    // The uuid is a fixed 16-byte array, so 15 and 17 are rejected.
    for (int32_t count : {15, 16, 17}) {
        SCOPED_TRACE(count);
        Wire w =
            Wire().begin().byte_array(std::vector<int8_t>(static_cast<size_t>(count), 1)).end();
        EXPECT_EQ(read_record<DynamicSensorInfo::Uuid>(w) == STATUS_OK, count == 16);
    }
}

}  // namespace
}  // namespace qelvo::testing
