// Parcel coding: round trips, status headers, and refusal of malformed input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <android/binder_parcel_utils.h>

#include "qelvo/binder_testing.h"

namespace qelvo::testing {
namespace {

using ndk::ScopedAParcel;
using ::qelvo::binder_testing::parcel_bytes;
using ::qelvo::binder_testing::parcel_from_bytes;

// Goes through the flat byte form, so each test reads what a receiver would get rather than the
// writer's own parcel. The new parcel starts at position 0.
ScopedAParcel reread(const AParcel* written) {
    std::vector<uint8_t> bytes = parcel_bytes(written);
    return parcel_from_bytes(bytes);
}

TEST(ParcelTest, ValuesRoundTripInOrderWithFourBytePadding) {
    ScopedAParcel p(AParcel_create());
    // The sizes are mixed on purpose: with one- and two-byte values between wider ones, any
    // padding that the writer and reader disagree on shifts every later value.
    ASSERT_EQ(AParcel_writeInt32(p.get(), -5), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt64(p.get(), INT64_MIN + 3), STATUS_OK);
    ASSERT_EQ(AParcel_writeFloat(p.get(), 1.5f), STATUS_OK);
    ASSERT_EQ(AParcel_writeDouble(p.get(), -2.25), STATUS_OK);
    ASSERT_EQ(AParcel_writeBool(p.get(), true), STATUS_OK);
    ASSERT_EQ(AParcel_writeByte(p.get(), -7), STATUS_OK);
    ASSERT_EQ(AParcel_writeChar(p.get(), u'\u20ac'), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeString(p.get(), std::string("abc")), STATUS_OK);
    // An empty optional writes a null string. Reading it into an optional that holds "x" below
    // must clear that optional.
    ASSERT_EQ(ndk::AParcel_writeString(p.get(), std::optional<std::string>()), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(p.get(), std::vector<int32_t>{1, 2, 3}), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(p.get(), std::vector<uint8_t>{9, 8, 7, 6, 5}), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(p.get(), std::vector<std::string>{"", "xy"}), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(p.get(), std::vector<bool>{true, false}), STATUS_OK);
    std::array<float, 3> fixed{1, 2, 3};
    ASSERT_EQ(ndk::AParcel_writeFixedArray(p.get(), fixed), STATUS_OK);
    // The padding rule: whatever was written, the total stays a multiple of four bytes.
    EXPECT_EQ(AParcel_getDataSize(p.get()) % 4, 0);

    ScopedAParcel in = reread(p.get());
    int32_t i32;
    int64_t i64;
    float f;
    double d;
    bool b;
    int8_t byte;
    char16_t c;
    std::string s;
    std::optional<std::string> null_s = "x";
    std::vector<int32_t> vi;
    std::vector<uint8_t> vb;
    std::vector<std::string> vs;
    std::vector<bool> vbool;
    std::array<float, 3> fixed_in{};
    ASSERT_EQ(AParcel_readInt32(in.get(), &i32), STATUS_OK);
    ASSERT_EQ(AParcel_readInt64(in.get(), &i64), STATUS_OK);
    ASSERT_EQ(AParcel_readFloat(in.get(), &f), STATUS_OK);
    ASSERT_EQ(AParcel_readDouble(in.get(), &d), STATUS_OK);
    ASSERT_EQ(AParcel_readBool(in.get(), &b), STATUS_OK);
    ASSERT_EQ(AParcel_readByte(in.get(), &byte), STATUS_OK);
    ASSERT_EQ(AParcel_readChar(in.get(), &c), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readString(in.get(), &s), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readString(in.get(), &null_s), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readVector(in.get(), &vi), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readVector(in.get(), &vb), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readVector(in.get(), &vs), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readVector(in.get(), &vbool), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readFixedArray(in.get(), &fixed_in), STATUS_OK);
    EXPECT_EQ(i32, -5);
    EXPECT_EQ(i64, INT64_MIN + 3);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.25);
    EXPECT_TRUE(b);
    EXPECT_EQ(byte, -7);
    EXPECT_EQ(c, u'\u20ac');
    EXPECT_EQ(s, "abc");
    EXPECT_FALSE(null_s.has_value());
    EXPECT_EQ(vi, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(vb, (std::vector<uint8_t>{9, 8, 7, 6, 5}));
    EXPECT_EQ(vs, (std::vector<std::string>{"", "xy"}));
    EXPECT_EQ(vbool, (std::vector<bool>{true, false}));
    EXPECT_EQ(fixed_in, fixed);
    // Every byte is consumed exactly. One more int32 must report STATUS_NOT_ENOUGH_DATA rather
    // than read past the end.
    EXPECT_EQ(AParcel_getDataPosition(in.get()), AParcel_getDataSize(in.get()));
    EXPECT_EQ(AParcel_readInt32(in.get(), &i32), STATUS_NOT_ENOUGH_DATA);
}

TEST(ParcelTest, StatusHeadersCarryExceptionMessageAndServiceError) {
    struct Case {
        ndk::ScopedAStatus status;
        binder_exception_t exception;
        int32_t service_specific;
        std::string message;
    };
    std::vector<Case> cases;
    // There is one case per status shape: plain success, an exception code alone, and a
    // service-specific error that also carries a code and a message.
    cases.push_back({ndk::ScopedAStatus::ok(), EX_NONE, 0, ""});
    cases.push_back({ndk::ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION),
                     EX_UNSUPPORTED_OPERATION, 0, ""});
    cases.push_back({ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(42, "why"),
                     EX_SERVICE_SPECIFIC, 42, "why"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exception);
        ScopedAParcel p(AParcel_create());
        ASSERT_EQ(AParcel_writeStatusHeader(p.get(), c.status.get()), STATUS_OK);
        ScopedAParcel in = reread(p.get());
        AStatus* read = nullptr;
        ASSERT_EQ(AParcel_readStatusHeader(in.get(), &read), STATUS_OK);
        ndk::ScopedAStatus r(read);
        EXPECT_EQ(r.getExceptionCode(), c.exception);
        EXPECT_EQ(r.getServiceSpecificError(), c.service_specific);
        EXPECT_EQ(std::string(r.getMessage()), c.message);
    }
    // A transport status is not written: it becomes the transaction's result.
    ScopedAParcel p(AParcel_create());
    EXPECT_EQ(AParcel_writeStatusHeader(
                  p.get(), ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION).get()),
              STATUS_UNKNOWN_TRANSACTION);
    // A size of zero shows that the refused write left no partial header behind.
    EXPECT_EQ(AParcel_getDataSize(p.get()), 0);
}

TEST(ParcelTest, DescriptorsAreDuplicatedBothWays) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    ndk::ScopedFileDescriptor r(pipe_fds[0]), w(pipe_fds[1]);
    ScopedAParcel p(AParcel_create());
    ASSERT_EQ(ndk::AParcel_writeRequiredParcelFileDescriptor(p.get(), w), STATUS_OK);
    // -1 goes through the nullable writer as a null entry. The required reader below refuses that
    // entry with STATUS_UNEXPECTED_NULL.
    ASSERT_EQ(AParcel_writeParcelFileDescriptor(p.get(), -1), STATUS_OK);
    EXPECT_EQ(ndk::AParcel_writeRequiredParcelFileDescriptor(p.get(), ndk::ScopedFileDescriptor()),
              STATUS_UNEXPECTED_NULL);
    // Reads the same parcel in place from the start, with no byte round trip.
    AParcel_setDataPosition(p.get(), 0);
    ndk::ScopedFileDescriptor got;
    ASSERT_EQ(ndk::AParcel_readRequiredParcelFileDescriptor(p.get(), &got), STATUS_OK);
    // A different number shows that the read returned a duplicate, not w itself.
    EXPECT_NE(got.get(), w.get());
    EXPECT_EQ(ndk::AParcel_readRequiredParcelFileDescriptor(p.get(), &got), STATUS_UNEXPECTED_NULL);
    // A byte written through the duplicate comes out of the pipe's read end, so the duplicate
    // refers to the same pipe as w.
    ASSERT_EQ(write(got.get(), "z", 1), 1);
    char ch = 0;
    ASSERT_EQ(read(r.get(), &ch, 1), 1);
    EXPECT_EQ(ch, 'z');
}

// Every read of malformed input fails cleanly and leaves the position where it was.
TEST(ParcelTest, MalformedInputIsRefusedWithoutMovingThePosition) {
    // Packs 32-bit words in host byte order, four bytes each, so {3, 1, 2} becomes 12 bytes.
    auto words = [](std::initializer_list<int32_t> w) {
        std::vector<uint8_t> out(w.size() * 4);
        std::memcpy(out.data(), std::data(w), out.size());
        return out;
    };
    using Reader = std::function<binder_status_t(const AParcel*)>;
    Reader read_ints = [](const AParcel* p) {
        std::vector<int32_t> v;
        return ndk::AParcel_readVector(p, &v);
    };
    Reader read_bytes = [](const AParcel* p) {
        std::vector<uint8_t> v;
        return ndk::AParcel_readVector(p, &v);
    };
    Reader read_string = [](const AParcel* p) {
        std::string s;
        return ndk::AParcel_readString(p, &s);
    };
    Reader read_strings = [](const AParcel* p) {
        std::vector<std::string> v;
        return ndk::AParcel_readVector(p, &v);
    };
    Reader read_fixed = [](const AParcel* p) {
        std::array<int32_t, 2> a;
        return ndk::AParcel_readFixedArray(p, &a);
    };
    Reader read_binder = [](const AParcel* p) {
        AIBinder* b = nullptr;
        return AParcel_readStrongBinder(p, &b);
    };
    Reader read_fd = [](const AParcel* p) {
        int fd = -1;
        return AParcel_readParcelFileDescriptor(p, &fd);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Reader reader;
    };
    // Most counts and lengths claim more than follows. 0x7fffffff ints would need about 8 GiB, but
    // 4 bytes follow. "count past end" claims 3 ints with 2 present. The byte case claims 9 bytes
    // with 8 present. The string case claims 100 bytes with 4 present. 0x40000000 strings would
    // need at least 4 GiB. -1 is the null marker that a non-nullable reader must refuse, and -2 is
    // no count at all. The fixed-array cases give 1 and 3 where exactly 2 are expected.
    std::vector<Case> cases = {
        {"huge int count", words({0x7fffffff, 1}), read_ints},
        {"negative count", words({-2}), read_ints},
        {"null non-nullable vector", words({-1}), read_ints},
        {"count past end", words({3, 1, 2}), read_ints},
        {"byte count past end", words({9, 0, 0}), read_bytes},
        {"string length past end", words({100, 0x41414141}), read_string},
        {"string without NUL", words({4, 0x41414141, 0x41414141}), read_string},
        {"string negative length", words({-5, 0}), read_string},
        {"string array huge count", words({0x40000000, 0}), read_strings},
        {"fixed array short", words({1, 7}), read_fixed},
        {"fixed array long", words({3, 7, 7, 7}), read_fixed},
        {"binder index out of table", words({1, 0}), read_binder},
        {"binder bad kind", words({2, 0}), read_binder},
        {"fd index out of table", words({1, 0}), read_fd},
    };
    // Each case gets a fresh parcel built from bytes alone, with no binders or descriptors
    // attached, so the object cases cannot resolve the entry they name. Position 0 afterwards
    // shows that the refused read consumed nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel p = parcel_from_bytes(c.bytes);
        EXPECT_NE(c.reader(p.get()), STATUS_OK);
        EXPECT_EQ(AParcel_getDataPosition(p.get()), 0);
    }
}

// A valid parcel cut at every offset: each read either succeeds on the bytes present or fails,
// never reading past the end.
TEST(ParcelTest, TruncationAtEveryOffsetFailsTheReadThatCrossesIt) {
    ScopedAParcel p(AParcel_create());
    ASSERT_EQ(ndk::AParcel_writeString(p.get(), std::string("hello")), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(p.get(), std::vector<int64_t>{1, 2}), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(p.get(), std::vector<std::string>{"a", "bcde"}), STATUS_OK);
    std::vector<uint8_t> full = parcel_bytes(p.get());
    // Every cut drops at least the last byte, so the three reads together can never all succeed.
    // At cut 0, the first read already fails.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        ScopedAParcel in = parcel_from_bytes(std::span(full.data(), cut));
        std::string s;
        std::vector<int64_t> v;
        std::vector<std::string> vs;
        // Each read runs only after the previous one succeeded, decoding in the order the values
        // were written.
        binder_status_t st = ndk::AParcel_readString(in.get(), &s);
        if (st == STATUS_OK) st = ndk::AParcel_readVector(in.get(), &v);
        if (st == STATUS_OK) st = ndk::AParcel_readVector(in.get(), &vs);
        EXPECT_NE(st, STATUS_OK);
        // The position may stop anywhere up to the cut. A read that used bytes past the end would
        // leave it beyond.
        EXPECT_LE(AParcel_getDataPosition(in.get()), static_cast<int32_t>(cut));
    }
}

}  // namespace
}  // namespace qelvo::testing
