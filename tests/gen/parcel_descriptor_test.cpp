// Descriptors inside records: ownership, the close rules, refusals and the system-log lines.
#include <gtest/gtest.h>
#include <syslog.h>

#include "android/hardware/common/NativeHandle.h"
#include "android/hardware/common/fmq/MQDescriptor.h"
#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "tests/support/fd_util.h"
#include "tests/support/wire.h"

namespace qelvo::testing {
namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::android::hardware::common::fmq::MQDescriptor;
using aidl::android::hardware::common::fmq::SynchronizedReadWrite;
using Descriptor = MQDescriptor<int32_t, SynchronizedReadWrite>;

// A descriptor table of one memfd, for parcels whose references point at entry 0.
std::vector<ndk::ScopedFileDescriptor> one_memfd(const std::string& content) {
    std::vector<ndk::ScopedFileDescriptor> fds;
    fds.push_back(memfd_with(content));
    return fds;
}

TEST(NativeHandleCoding, ReadingIntoAHeldSlotClosesTheOldDescriptor) {
    ndk::ScopedFileDescriptor keep = memfd_with("new");
    std::vector<ndk::ScopedFileDescriptor> table;
    // The table gets a duplicate, so `keep` stays open for same_file to compare with what the read
    // produced.
    table.push_back(keep.dup());
    // A handle of one descriptor referring to table entry 0, with an empty ints array.
    Wire w = Wire().begin().i32(1).ref(0).i32_array({}).end();
    ndk::ScopedAParcel parcel = w.parcel(std::move(table));

    NativeHandle h;
    h.fds.push_back(memfd_with("old-0"));
    h.fds.push_back(memfd_with("old-1"));
    // old-1 is open before the read, so its closing afterwards is due to the read.
    ASSERT_TRUE(memfd_open("old-1"));
    ASSERT_EQ(h.readFromParcel(parcel.get()), STATUS_OK);
    ASSERT_EQ(h.fds.size(), 1u);
    EXPECT_TRUE(same_file(h.fds[0].get(), keep.get()));
    EXPECT_FALSE(memfd_open("old-0")) << "replaced slot";
    EXPECT_FALSE(memfd_open("old-1")) << "slot dropped by the shorter list";
}

TEST(NativeHandleCoding, DecodedRecordsOwnTheirDescriptorsAlsoAfterAFailedRead) {
    std::set<std::string> before = open_fds();
    {
        // Two good descriptors, then a null one: the read fails half way.
        std::vector<ndk::ScopedFileDescriptor> table = one_memfd("a");
        // Count 3: two references to entry 0, then a null that fails the read; the two descriptors
        // already read must still close when h leaves scope.
        Wire w = Wire().begin().i32(3).ref(0).ref(0).null_ref().i32_array({}).end();
        ndk::ScopedAParcel parcel = w.parcel(std::move(table));
        NativeHandle h;
        EXPECT_EQ(h.readFromParcel(parcel.get()), STATUS_UNEXPECTED_NULL);
    }
    {
        std::vector<ndk::ScopedFileDescriptor> table = one_memfd("b");
        // A queue descriptor with no grantors and a handle of two references to the same entry and
        // ints {1}; the next line adds quantum 96, flags 1 and the record's end.
        Wire w = Wire().begin().i32(0).marked().i32(2).ref(0).ref(0).i32_array({1}).end();
        w.i32(96).i32(1).end();
        ndk::ScopedAParcel parcel = w.parcel(std::move(table));
        Descriptor d;
        ASSERT_EQ(d.readFromParcel(parcel.get()), STATUS_OK);
        ASSERT_EQ(d.handle.fds.size(), 2u);
        // The second reference to the same table entry holds its own open descriptor.
        EXPECT_TRUE(is_open(d.handle.fds[1].get()));
    }
    EXPECT_EQ(open_fds(), before);
}

TEST(NativeHandleCoding, RefusalsOnTheWire) {
    struct Case {
        const char* name;
        Wire wire;
        binder_status_t status;
    };
    std::vector<Case> cases = {
        {"null descriptor", Wire().begin().i32(1).null_ref().i32_array({}).end(),
         STATUS_UNEXPECTED_NULL},
        {"null ints", Wire().begin().i32(0).i32(-1).end(), STATUS_UNEXPECTED_NULL},
        {"reference past the descriptor table", Wire().begin().i32(1).ref(1).end(),
         STATUS_BAD_VALUE},
        {"handle's marker 0 inside a queue descriptor", Wire().begin().i32(0).i32(0).end(),
         STATUS_UNEXPECTED_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::ScopedAParcel parcel = c.wire.parcel(one_memfd("x"));
        // The case name decides the record: a name with "queue" reads a queue descriptor, others a
        // NativeHandle.
        if (std::string(c.name).find("queue") != std::string::npos) {
            Descriptor d;
            EXPECT_EQ(d.readFromParcel(parcel.get()), c.status);
        } else {
            NativeHandle h;
            EXPECT_EQ(h.readFromParcel(parcel.get()), c.status);
        }
    }
}

TEST(MQDescriptorCoding, NegativeGrantorCountIsRefused) {
    // INT32_MIN is among the negative counts refused.
    for (int32_t count : {-1, -2, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(count);
        Wire w = Wire().begin().i32(count).marked().i32(0).i32_array({}).end().i32(96).i32(1).end();
        ndk::ScopedAParcel parcel = w.parcel();
        Descriptor d;
        d.quantum = 5;
        EXPECT_NE(d.readFromParcel(parcel.get()), STATUS_OK);
        // quantum keeps its 5, so the read stopped at the count and nothing after the list was
        // read.
        EXPECT_EQ(d.quantum, 5) << "nothing after the list was read";
    }
}

TEST(NativeHandleCoding, WritingAnEmptyDescriptorFailsAndLogs) {
    // LOG_PERROR copies every system-log line to standard error, where the test can see it.
    openlog("gen-test", LOG_PERROR, LOG_USER);
    NativeHandle h;
    // A slot holding -1, which has no descriptor to write.
    h.fds.emplace_back(-1);
    ::testing::internal::CaptureStderr();
    binder_status_t status = STATUS_OK;
    written(h, &status);
    std::string log = ::testing::internal::GetCapturedStderr();
    // Closed before the checks so later tests do not copy their system-log lines to standard
    // error.
    closelog();
    EXPECT_EQ(status, STATUS_UNEXPECTED_NULL);
    EXPECT_NE(log.find("Passing -1 file descriptor as non-@nullable AIDL ParcelFileDescriptor"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace qelvo::testing
