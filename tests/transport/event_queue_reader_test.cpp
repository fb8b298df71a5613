/*
 * Checks the bounds EventQueueReader::create accepts and the descriptor it produces, that its read
 * refuses counters a writer could not have produced, and that records written and woken by an
 * AidlMessageQueue attached to that descriptor come back in order. The same reader object is both
 * the counter source for the refusal cases and the memory the writing queue maps.
 */
#include "transport/event_queue_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "queue_test_support.h"
#include "transport/aidl_message_queue.h"

namespace {

using namespace qelvo::testing;
using namespace std::chrono_literals;
using qelvo::EventQueueReader;

TEST(EventQueueReaderTest, DescriptorHasTheCreatingConstructorLayout) {
    // Zero slots is refused, and so is a count as large as 1 << 40.
    EXPECT_FALSE(EventQueueReader::create(0));
    EXPECT_FALSE(EventQueueReader::create(size_t{1} << 40));

    auto reader = EventQueueReader::create(5);
    ASSERT_TRUE(reader);
    const EventDescriptor d = reader->descriptor();
    // For 5 slots: read counter at 0, write counter at 8, ring at 16 spanning 5 * kSlot bytes,
    // then the 4-byte flag word right after the ring.
    const std::vector<GrantorDescriptor> expected = {
        {0, 0, 8}, {0, 8, 8}, {0, 16, 5 * kSlot}, {0, 16 + 5 * kSlot, 4}};
    EXPECT_EQ(d.grantors, expected);
    EXPECT_EQ(d.quantum, 96);
    EXPECT_EQ(d.flags, 1);
    ASSERT_EQ(d.handle.fds.size(), 1u);
    EXPECT_TRUE(d.handle.ints.empty());
    // The file ends exactly at the end of the flag word.
    EXPECT_EQ(qelvo::os::file_size(d.handle.fds[0].get()), 16 + 5 * kSlot + 4);
}

// The writer is another process: counters it could not have produced are refused and
// nothing is read or released.
TEST(EventQueueReaderTest, InconsistentCountersAreRefused) {
    struct Case {
        const char* name;
        uint64_t read;
        uint64_t write;
    };
    // With 5 slots, a write counter of 6 * kSlot over a read counter of 0 would mean more unread
    // records than the ring holds.
    const Case cases[] = {
        {"write below read", 2 * kSlot, kSlot},
        {"more than the ring unread", 0, 6 * kSlot},
        {"write counter off a slot boundary", 0, kSlot + 1},
        {"read counter off a slot boundary", 1, kSlot},
    };
    auto reader = EventQueueReader::create(5);
    ASSERT_TRUE(reader);
    std::vector<Event> out(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader->read_counter()->store(c.read);
        reader->write_counter()->store(c.write);
        EXPECT_EQ(reader->read(out), std::nullopt);
        // An unchanged read counter shows that nothing was released.
        EXPECT_EQ(reader->read_counter()->load(), c.read);
    }
}

// Records come back in order across the wrap, and the flag wait takes the writer's bit.
TEST(EventQueueReaderTest, ReadsWhatTheWriterCommittedAndTakesItsWake) {
    auto reader = EventQueueReader::create(5);
    ASSERT_TRUE(reader);
    android::AidlMessageQueue<Event, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>
        queue(reader->descriptor());
    ASSERT_TRUE(queue.isValid());
    // No wake has been sent yet, so the wait times out after 1 ms.
    EXPECT_FALSE(reader->wait_for_events(1ms));

    uint64_t written = 0;
    uint64_t read = 0;
    std::vector<Event> out(5);
    // Seven rounds of 3 give 21 records through 5 slots, so batches wrap; round 1, for example,
    // fills slots 3, 4 and then 0.
    for (int round = 0; round < 7; ++round) {
        const Event batch[3] = {make_event(written), make_event(written + 1),
                                make_event(written + 2)};
        ASSERT_TRUE(queue.write(batch, 3));
        written += 3;
        ASSERT_EQ(queue.getEventFlag()->wake(1), 0);
        ASSERT_TRUE(reader->wait_for_events(10s));
        // The wait clears the bit it took, leaving the word at 0.
        EXPECT_EQ(reader->flag_word()->load(), 0u);
        const auto n = reader->read(out);
        ASSERT_EQ(n, std::optional<size_t>(3));
        for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(same_bytes(&out[i], make_event(read++)));
    }
    // Once everything has been read, read returns 0 rather than nullopt.
    EXPECT_EQ(reader->read(out), std::optional<size_t>(0));
}

}  // namespace
