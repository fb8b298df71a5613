#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>

#include "queue_test_support.h"
#include "transport/aidl_message_queue.h"
#include "transport/internal/os_shim.h"

namespace {

using namespace qelvo::testing;
using Queue =
    android::AidlMessageQueue<Event, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

constexpr int32_t kSlots = 10;
constexpr int32_t kFlagOffset = 16 + kSlots * kSlot;  // 976
const int32_t kPage = static_cast<int32_t>(qelvo::os::page_size());

// The creating constructor's layout for 10 events.
std::vector<GrantorDescriptor> standard_grantors() {
    return {{0, 0, 8}, {0, 8, 8}, {0, 16, kSlots * kSlot}, {0, kFlagOffset, 4}};
}

// Counter values left by an earlier attach, to tell a reset from no reset.
constexpr uint64_t kOldRead = 3 * kSlot;
constexpr uint64_t kOldWrite = 5 * kSlot;

struct AttachCase {
    const char* name;
    std::function<void(EventDescriptor&)> change;
    bool valid;
    bool flag = false;    // an event flag exists (valid queues only)
    bool resets = false;  // both counters were zeroed
    size_t file_size = 3 * 4096;
};

const AttachCase kAttachCases[] = {
    {"creating-constructor layout", [](EventDescriptor&) {}, true, true, true},
    {"exactly 3 grantors: no flag word", [](EventDescriptor& d) { d.grantors.pop_back(); }, true,
     false, true},
    {"grantor past index 3 is checked for sign but never mapped",
     [](EventDescriptor& d) {
         d.grantors.push_back({7, 12, 1});
     },
     true, true, true},
    {"data at offset 16 of the second page",
     [](EventDescriptor& d) { d.grantors[2].offset = kPage + 16; }, true, true, true},
    {"quantum 4", [](EventDescriptor& d) { d.quantum = 4; }, false},
    {"negative quantum", [](EventDescriptor& d) { d.quantum = -96; }, false},
    {"negative flags", [](EventDescriptor& d) { d.flags = -1; }, false},
    {"negative offset", [](EventDescriptor& d) { d.grantors[2].offset = -8; }, false},
    {"negative extent", [](EventDescriptor& d) { d.grantors[1].extent = -8; }, false},
    {"negative fdIndex", [](EventDescriptor& d) { d.grantors[0].fdIndex = -1; }, false},
    {"negative field past index 3",
     [](EventDescriptor& d) {
         d.grantors.push_back({0, -8, 8});
     },
     false},
    {"fewer than 3 grantors", [](EventDescriptor& d) { d.grantors.resize(2); }, false},
    {"data extent 0", [](EventDescriptor& d) { d.grantors[2].extent = 0; }, false},
    {"data extent not a whole number of slots",
     [](EventDescriptor& d) { d.grantors[2].extent = 9 * kSlot + 4; }, false},
    {"no file descriptors", [](EventDescriptor& d) { d.handle.fds.clear(); }, false},
    {"a descriptor that is not open",
     [](EventDescriptor& d) { d.handle.fds[0] = ::ndk::ScopedFileDescriptor(); }, false},
    // Every mapping checks every grantor's minimum, so nothing at all is mapped.
    {"flag extent 2", [](EventDescriptor& d) { d.grantors[3].extent = 2; }, false},
    {"counter extent 4", [](EventDescriptor& d) { d.grantors[1].extent = 4; }, false},
    {"counter offset 12", [](EventDescriptor& d) { d.grantors[0].offset = 12; }, false},
    // The counters map (and reset) before the data region fails.
    {"data offset 12", [](EventDescriptor& d) { d.grantors[2].offset = 12; }, false, false, true},
    {"data fdIndex out of range", [](EventDescriptor& d) { d.grantors[2].fdIndex = 1; }, false,
     false, true},
    {"data extent over the bound",
     [](EventDescriptor& d) { d.grantors[2].extent = int64_t{INT32_MAX} / kSlot * kSlot; }, false,
     false, true},
    {"data region past the end of a short file", [](EventDescriptor&) {}, false, false, true,
     static_cast<size_t>(kFlagOffset - kSlot)},
    {"data region wholly past the end of the file",
     [](EventDescriptor& d) { d.grantors[2].offset = kPage + 16; }, false, false, true,
     static_cast<size_t>(kPage)},
    {"flag word past the end of the file", [](EventDescriptor&) {}, false, false, true,
     static_cast<size_t>(kFlagOffset)},
    // Overlapping regions are refused once every region has passed its own checks.
    {"ring over the write counter", [](EventDescriptor& d) { d.grantors[2].offset = 8; }, false,
     false, true},
    {"flag word inside the ring", [](EventDescriptor& d) { d.grantors[3].offset = 16 + kSlot; },
     false, false, true},
    {"ring over the counters through a second descriptor of the same file",
     [](EventDescriptor& d) {
         d.handle.fds.emplace_back(qelvo::os::dup_cloexec(d.handle.fds[0].get()));
         d.grantors[2] = {1, 0, kSlots * kSlot};
     },
     false, false, true},
};

TEST(MessageQueueAttachTest, DescriptorTable) {
    for (const AttachCase& c : kAttachCases) {
        SCOPED_TRACE(c.name);
        SharedFile file(c.file_size);
        ASSERT_TRUE(file.ok());
        file.u64(0) = kOldRead;
        file.u64(8) = kOldWrite;
        const auto fds_before = open_fds();
        {
            EventDescriptor desc = file.descriptor(standard_grantors());
            c.change(desc);
            Queue queue(desc, /*resetPointers=*/true);
            desc = EventDescriptor{};  // the queue keeps its own duplicates

            EXPECT_EQ(queue.isValid(), c.valid);
            EXPECT_EQ(queue.getEventFlag() != nullptr, c.flag);
            EXPECT_EQ(file.u64(0).load(), c.resets ? 0 : kOldRead);
            EXPECT_EQ(file.u64(8).load(), c.resets ? 0 : kOldWrite);
            const Event e = make_event(1);
            EXPECT_EQ(queue.write(&e, 1), c.valid);
            EXPECT_EQ(file.u64(8).load(), c.valid ? uint64_t{kSlot} : (c.resets ? 0 : kOldWrite));
        }
        // Teardown (and every refusal) leaves no descriptor and no mapping behind.
        EXPECT_EQ(open_fds(), fds_before);
        EXPECT_EQ(mappings_of(SharedFile::kName), 1u);  // the test's own
    }
}

// Each region is mapped from its own grantor: a record lands at the data grantor's offset in
// its file, also when that offset is not at a page start, and the flag at its own offset.
TEST(MessageQueueAttachTest, RegionsLandAtTheirGrantorsOffsets) {
    for (const int32_t data_offset : {16, kPage + 16, 2 * kPage}) {
        SCOPED_TRACE(data_offset);
        SharedFile file(4 * static_cast<size_t>(kPage));
        ASSERT_TRUE(file.ok());
        const int32_t flag_offset = kPage - 8;
        Queue queue(file.descriptor(
            {{0, 0, 8}, {0, 8, 8}, {0, data_offset, kSlots * kSlot}, {0, flag_offset, 4}}));
        ASSERT_TRUE(queue.isValid());
        const Event first = make_event(7);
        ASSERT_TRUE(queue.write(&first, 1));
        EXPECT_TRUE(same_bytes(file.at(static_cast<size_t>(data_offset)), first));
        ASSERT_EQ(queue.getEventFlag()->wake(1), 0);
        EXPECT_EQ(file.u32(static_cast<size_t>(flag_offset)).load(), 1u);
    }
}

// Grantors may name different files; each is mapped from the fd its fdIndex names.
TEST(MessageQueueAttachTest, GrantorsInSeparateFiles) {
    SharedFile counters(4096);
    SharedFile ring(kSlots * kSlot);
    ASSERT_TRUE(counters.ok() && ring.ok());
    EventDescriptor desc = counters.descriptor({{0, 0, 8}, {0, 8, 8}, {1, 0, kSlots * kSlot}});
    desc.handle.fds.push_back(::ndk::ScopedFileDescriptor(qelvo::os::dup_cloexec(ring.fd())));
    Queue queue(desc);
    ASSERT_TRUE(queue.isValid());
    const Event e = make_event(3);
    ASSERT_TRUE(queue.write(&e, 1));
    EXPECT_TRUE(same_bytes(ring.at(0), e));
    EXPECT_EQ(counters.u64(8).load(), uint64_t{kSlot});
}

// Attaching again to the same memory starts from empty counters; attaching without
// resetPointers keeps them.
TEST(MessageQueueAttachTest, ResetPointersDecidesWhetherCountersRestart) {
    SharedFile file(4096);
    ASSERT_TRUE(file.ok());
    const Event batch[3] = {make_event(0), make_event(1), make_event(2)};
    {
        Queue first(file.descriptor(standard_grantors()));
        ASSERT_TRUE(first.write(batch, 3));
    }
    file.u64(0) = kSlot;
    {
        Queue keep(file.descriptor(standard_grantors()), /*resetPointers=*/false);
        ASSERT_TRUE(keep.isValid());
        EXPECT_EQ(file.u64(0).load(), uint64_t{kSlot});
        EXPECT_EQ(file.u64(8).load(), uint64_t{3 * kSlot});
        EXPECT_EQ(keep.availableToWrite(), 8u);
    }
    Queue again(file.descriptor(standard_grantors()));
    ASSERT_TRUE(again.isValid());
    EXPECT_EQ(file.u64(0).load(), 0u);
    EXPECT_EQ(file.u64(8).load(), 0u);
    EXPECT_EQ(again.availableToWrite(), static_cast<size_t>(kSlots));
}

// A sealable memfd is sealed against shrinking by the attach, so the peer cannot cut the file
// under the writer's mapping (the next write would raise SIGBUS); growing stays allowed.
// A memfd that does not allow sealing is refused: its owner could shrink it at any time.
TEST(MessageQueueAttachTest, SealableFileCannotShrinkUnderTheQueue) {
    SharedFile file(4096);
    ASSERT_TRUE(file.ok());
    Queue queue(file.descriptor(standard_grantors()));
    ASSERT_TRUE(queue.isValid());
    EXPECT_NE(::fcntl(file.fd(), F_GET_SEALS) & F_SEAL_SHRINK, 0);
    EXPECT_EQ(::ftruncate(file.fd(), 1024), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(::ftruncate(file.fd(), 8192), 0);
    const Event e = make_event(1);
    EXPECT_TRUE(queue.write(&e, 1));

    const ::ndk::ScopedFileDescriptor plain(::memfd_create("qelvo-unsealable", MFD_CLOEXEC));
    ASSERT_GE(plain.get(), 0);
    ASSERT_EQ(::ftruncate(plain.get(), 4096), 0);
    EventDescriptor desc;
    desc.grantors = standard_grantors();
    desc.handle.fds.push_back(plain.dup());
    desc.quantum = kSlot;
    desc.flags = 1;
    Queue unsealed(desc);
    EXPECT_FALSE(unsealed.isValid());
}

}  // namespace
