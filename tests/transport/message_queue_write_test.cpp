#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "queue_test_support.h"
#include "transport/aidl_message_queue.h"
#include "transport/event_queue_reader.h"

namespace {

using namespace qelvo::testing;
using Queue =
    android::AidlMessageQueue<Event, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

constexpr size_t kSlots = 10;
constexpr unsigned char kUntouched = 0xEE;

// A 10-slot queue from the reader side with the writer attached to it, counters set by hand.
class MessageQueueWriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = qelvo::EventQueueReader::create(kSlots);
        ASSERT_TRUE(created);
        reader.emplace(std::move(*created));
        queue.emplace(reader->descriptor());
        ASSERT_TRUE(queue->isValid());
    }

    // Counters as a writer attaching now finds them (a fresh writer, counters kept): an attached
    // writer may rely on the read counter only growing, as the reader's reads make it.
    void SetCounters(uint64_t read, uint64_t write) {
        queue.reset();
        reader->read_counter()->store(read);
        reader->write_counter()->store(write);
        std::memset(reader->ring(), kUntouched, kSlots * kSlot);
        queue.emplace(reader->descriptor(), false);
        ASSERT_TRUE(queue->isValid());
    }

    const uint8_t* Slot(size_t i) const { return reader->ring() + i * kSlot; }
    bool SlotUntouched(size_t i) const {
        for (size_t b = 0; b < kSlot; ++b) {
            if (Slot(i)[b] != kUntouched) return false;
        }
        return true;
    }

    std::optional<qelvo::EventQueueReader> reader;
    std::optional<Queue> queue;
};

struct WriteCase {
    const char* name;
    uint64_t read;
    uint64_t write;
    size_t n;
    bool ok;
    uint64_t write_after;
    size_t first;  // reserved lengths
    size_t second;
    std::vector<size_t> slots;  // where records 0..n-1 land
};

const WriteCase kWriteCases[] = {
    {"empty ring takes a full batch", 0, 0, 10, true, 960, 10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"wrap splits the batch", 1632, 1824, 3, true, 2112, 1, 2, {9, 0, 1}},
    {"last free slot", 96, 960, 1, true, 1056, 1, 0, {0}},
    {"write below read counts the whole ring free",
     960,
     0,
     10,
     true,
     960,
     10,
     0,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"full ring", 0, 960, 1, false, 960, 0, 0, {}},
    {"one more than the free slots", 96, 960, 2, false, 960, 0, 0, {}},
    {"more than the capacity", 0, 0, 11, false, 0, 0, 0, {}},
    {"write counter off a slot boundary", 0, 100, 1, false, 100, 0, 0, {}},
    {"more than the ring unread", 0, 1056, 1, false, 1056, 0, 0, {}},
};

// Each case runs both ways of writing: a copying write, and a reservation filled in place
// through getSlot and committed.
TEST_F(MessageQueueWriteTest, WriteTable) {
    for (const bool in_place : {false, true}) {
        for (const WriteCase& c : kWriteCases) {
            SCOPED_TRACE(std::string(c.name) + (in_place ? " (in place)" : " (copy)"));
            SetCounters(c.read, c.write);
            std::vector<Event> batch;
            for (size_t i = 0; i < c.n; ++i) batch.push_back(make_event(100 + i));

            Queue::MemTransaction tx;
            const bool reserved = queue->beginWrite(c.n, &tx);
            EXPECT_EQ(reserved, c.ok);
            EXPECT_EQ(tx.getFirstRegion().getLength(), c.first);
            EXPECT_EQ(tx.getSecondRegion().getLength(), c.second);
            EXPECT_EQ(reader->write_counter()->load(), c.write);  // reserving publishes nothing

            bool written = false;
            if (in_place) {
                if (reserved) {
                    for (size_t i = 0; i < c.n; ++i) *tx.getSlot(i) = batch[i];
                    EXPECT_EQ(tx.getSlot(c.n), nullptr);
                    queue->commitWrite(c.n);
                    written = true;
                }
            } else {
                written = queue->write(batch.data(), c.n);
            }
            EXPECT_EQ(written, c.ok);
            EXPECT_EQ(reader->write_counter()->load(), c.write_after);
            EXPECT_EQ(reader->read_counter()->load(), c.read);

            std::vector<bool> expected_untouched(kSlots, true);
            for (size_t i = 0; i < c.slots.size(); ++i) {
                EXPECT_TRUE(same_bytes(Slot(c.slots[i]), batch[i])) << "record " << i;
                expected_untouched[c.slots[i]] = false;
            }
            for (size_t s = 0; s < kSlots; ++s) {
                if (expected_untouched[s]) {
                    EXPECT_TRUE(SlotUntouched(s)) << "slot " << s;
                }
            }
        }
    }
}

TEST_F(MessageQueueWriteTest, NullDataIsRefusedWithNothingCommitted) {
    SetCounters(0, 0);
    EXPECT_FALSE(queue->write(nullptr, 1));
    EXPECT_EQ(reader->write_counter()->load(), 0u);
}

// A write never reuses a slot before the reader has released it; once it has, it does.
TEST_F(MessageQueueWriteTest, SlotsComeBackOnlyAsTheReaderReleasesThem) {
    uint64_t next = 0;
    std::vector<Event> got(kSlots);
    for (size_t round = 0; round < 3 * kSlots; ++round) {
        SCOPED_TRACE(round);
        const std::vector<Event> batch = {make_event(next), make_event(next + 1),
                                          make_event(next + 2), make_event(next + 3)};
        ASSERT_TRUE(queue->write(batch.data(), 4));
        ASSERT_TRUE(queue->write(batch.data(), 4));  // 8 of 10 slots unread
        EXPECT_FALSE(queue->write(batch.data(), 3));
        EXPECT_EQ(queue->availableToWrite(), 2u);

        ASSERT_EQ(reader->read(std::span(got).first(5)), std::optional<size_t>(5));
        EXPECT_EQ(queue->availableToWrite(), 7u);
        ASSERT_EQ(reader->read(got), std::optional<size_t>(3));
        for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(same_bytes(&got[i], batch[1 + i]));
        next += 4;
    }
}

// A reader that empties the ring and resets both counters while the writer stays attached:
// the writer writes from slot 0 again, and still refuses once the ring is full.
TEST_F(MessageQueueWriteTest, CountersResetWhileAttachedAreFollowed) {
    std::vector<Event> batch;
    for (size_t i = 0; i < kSlots; ++i) batch.push_back(make_event(200 + i));
    std::vector<Event> got(kSlots);
    for (int round = 0; round < 2; ++round) {  // the second write finds the ring looking full
        ASSERT_TRUE(queue->write(batch.data(), 8));
        ASSERT_EQ(reader->read(got), std::optional<size_t>(8));
    }
    reader->read_counter()->store(0);
    reader->write_counter()->store(0);

    ASSERT_TRUE(queue->write(batch.data(), kSlots));
    EXPECT_EQ(reader->write_counter()->load(), kSlots * kSlot);
    for (size_t i = 0; i < kSlots; ++i) EXPECT_TRUE(same_bytes(Slot(i), batch[i])) << i;
    EXPECT_FALSE(queue->write(batch.data(), 1));
    EXPECT_EQ(reader->write_counter()->load(), kSlots * kSlot);
}

}  // namespace
