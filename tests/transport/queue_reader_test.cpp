// The reading side of a queue the peer writes (the service's side of the wake-lock queue): it
// reads in order across the ring's end, and refuses counters the untrusted writer broke without
// reading outside the ring or moving its own counter.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "transport/aidl_message_queue.h"
#include "transport/queue_file.h"
#include "transport/queue_reader.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::common::fmq::SynchronizedReadWrite;
using Writer = ::android::AidlMessageQueue<int32_t, SynchronizedReadWrite>;

// Four int32_t slots: each round below writes three, so from the second round on the batches cross
// the ring's end (round two lands in slots 3, 0 and 1).
constexpr uint64_t kCapacity = 4;

// One queue file with a reader and a writer attached, plus the test's own shared mapping of the
// whole file, so a test can overwrite the counters directly without going through either side.
class QueueReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto file = fmq::QueueFile::create("queue-reader-test", kCapacity, sizeof(int32_t));
        ASSERT_TRUE(file);
        file_.emplace(std::move(*file));
        reader_.emplace(file_->descriptor<int32_t>(), true);
        // The writer is attached with resetPointers false, so it keeps the counters as they stand
        // in the file rather than zeroing them.
        writer_.emplace(file_->descriptor<int32_t>(), false);
        ASSERT_TRUE(reader_->isValid());
        ASSERT_TRUE(writer_->isValid());
        auto desc = file_->descriptor<int32_t>();
        size_ = file_->layout().file_size;
        // MAP_SHARED over the descriptor's first fd, so stores made through base_ reach the same
        // memory the reader and writer use.
        base_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, desc.handle.fds[0].get(),
                       0);
        ASSERT_NE(base_, MAP_FAILED);
    }
    void TearDown() override {
        // base_ stays null or MAP_FAILED if SetUp stopped early, and neither may be unmapped.
        if (base_ != nullptr && base_ != MAP_FAILED) ::munmap(base_, size_);
    }

    std::atomic<uint64_t>& counter(uint64_t offset) {
        // The counters are 64-bit atomics at fixed byte offsets in the file's layout; their values
        // are byte counts, not slot counts.
        return *reinterpret_cast<std::atomic<uint64_t>*>(static_cast<char*>(base_) + offset);
    }
    std::atomic<uint64_t>& read_counter() { return counter(fmq::kReadCounterOffset); }
    std::atomic<uint64_t>& write_counter() { return counter(fmq::kWriteCounterOffset); }

    std::optional<fmq::QueueFile> file_;
    std::optional<QueueReader<int32_t>> reader_;
    std::optional<Writer> writer_;
    void* base_ = nullptr;
    size_t size_ = 0;
};

TEST_F(QueueReaderTest, ReadsInOrderAcrossTheRingsEnd) {
    std::vector<int32_t> seen;
    int32_t next = 1;
    for (int round = 0; round < 10; ++round) {
        const std::array<int32_t, 3> three{next, next + 1, next + 2};
        next += 3;
        ASSERT_TRUE(writer_->write(three.data(), three.size()));
        // Two places for three records: each batch drains as a read of 2, then 1, then a read of 0
        // that ends the inner loop.
        std::array<int32_t, 2> out{};  // less room than is written: two reads
        for (;;) {
            const auto got = reader_->read(out);
            ASSERT_TRUE(got);
            if (*got == 0) break;
            seen.insert(seen.end(), out.begin(), out.begin() + static_cast<long>(*got));
        }
    }
    ASSERT_EQ(seen.size(), 30u);
    // Ten rounds of three give exactly 1..30 in order; any lost, repeated or reordered record
    // across the wrap breaks the sequence.
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int32_t>(i + 1));
}

TEST_F(QueueReaderTest, RefusesCountersTheWriterBroke) {
    struct Case {
        const char* name;
        uint64_t read, write;
    };
    // One slot in bytes (4), the unit the counters must be multiples of.
    const uint64_t q = sizeof(int32_t);
    // Last case: read 1 and write 9 leave 8 bytes unread, a whole number of slots, so only the
    // read counter's alignment is broken.
    const Case cases[] = {
        {"write below read", 8 * q, 7 * q},
        {"more than the ring unread", 0, (kCapacity + 1) * q},
        {"write counter off a slot", 0, q + 1},
        {"read counter off a slot", 1, 2 * q + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        read_counter() = c.read;
        write_counter() = c.write;
        std::array<int32_t, 8> out{};
        // Each broken pair must give nullopt and leave the read counter exactly as stored, so a
        // refused read neither consumes nor resets anything.
        EXPECT_EQ(reader_->read(out), std::nullopt);
        EXPECT_EQ(read_counter().load(), c.read);
    }
}

}  // namespace
}  // namespace qelvo::testing
