// The control operations of the HAL object, called directly: refusals, flush markers written
// in place, and what initialize accepts.
#include <cstring>

#include <gtest/gtest.h>

#include "hal_test_support.h"
#include "transport/monotonic_clock.h"

namespace qelvo::testing {
namespace {

using ISensors = QelvoSensors::ISensors;

// Each case's status is taken while the table is built, in declaration order, so "activate 8
// twice" and "activate 8 again" run back to back and the absent-handle deactivation runs last.
// Only the operations expected to report EX_UNSUPPORTED_OPERATION are refused; setOperationMode
// accepts even the out-of-range mode 77, and batch accepts a zero or negative period.
TEST(ControlOperations, RefusedAndIgnoredOperations) {
    auto hal = make_hal();
    int32_t out = 1234;
    ISensors::SharedMemInfo mem;
    Event injected;
    const struct {
        const char* name;
        ndk::ScopedAStatus status;
        int32_t exception;
    } cases[] = {
        {"configDirectReport", hal->configDirectReport(1, 7, ISensors::RateLevel::FAST, &out),
         EX_UNSUPPORTED_OPERATION},
        {"configDirectReport of an unknown handle",
         hal->configDirectReport(-9, 0, ISensors::RateLevel(99), &out), EX_UNSUPPORTED_OPERATION},
        {"injectSensorData", hal->injectSensorData(injected), EX_UNSUPPORTED_OPERATION},
        {"registerDirectChannel", hal->registerDirectChannel(mem, &out), EX_UNSUPPORTED_OPERATION},
        {"setOperationMode NORMAL", hal->setOperationMode(ISensors::OperationMode::NORMAL),
         EX_NONE},
        {"setOperationMode DATA_INJECTION",
         hal->setOperationMode(ISensors::OperationMode::DATA_INJECTION), EX_NONE},
        {"setOperationMode 77", hal->setOperationMode(ISensors::OperationMode(77)), EX_NONE},
        {"unregisterDirectChannel", hal->unregisterDirectChannel(-1), EX_NONE},
        {"batch period 0", hal->batch(1, 0, 0), EX_NONE},
        {"batch period -5", hal->batch(1, -5, 0), EX_NONE},
        {"batch period 1000, latency 10 s", hal->batch(1, 1000, 10'000'000'000), EX_NONE},
        {"activate 8 twice", hal->activate(8, true), EX_NONE},
        {"activate 8 again", hal->activate(8, true), EX_NONE},
        {"deactivate an absent handle", hal->activate(5, false), EX_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exception_of(c.status), c.exception);
    }
    // Both configDirectReport cases and registerDirectChannel were handed &out, so the sentinel
    // 1234 would change if any of them wrote a result before refusing.
    EXPECT_EQ(out, 1234) << "a refused operation leaves its result alone";
}

// The vector starts with three entries and handle 99 at index 0. Ending with exactly eight entries
// holding handles 1 to 8 shows the call replaced the content rather than appending to it.
TEST(ControlOperations, SensorListReplacesTheCallersContent) {
    auto hal = make_hal();
    std::vector<QelvoSensors::SensorInfo> list(3);
    list[0].sensorHandle = 99;
    ASSERT_TRUE(hal->getSensorsList(&list).isOk());
    ASSERT_EQ(list.size(), 8u);
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].sensorHandle, int32_t(i + 1));
}

// Queue fixture: a reader whose ring is pre-filled with a pattern, so the bytes a flush must
// leave alone show whether it touched them.
class FlushTest : public ::testing::Test {
  protected:
    static constexpr unsigned char kStale = 0xab;

    void SetUp() override {
        auto r = EventQueueReader::create(kCapacity);
        ASSERT_TRUE(r);
        reader_.emplace(std::move(*r));
        // Both slots start as 0xab bytes, so any byte a flush leaves untouched still reads kStale
        // afterwards.
        std::memset(reader_->ring(), kStale, kCapacity * sizeof(Event));
    }

    // Slot i begins at byte i * sizeof(Event) of the ring. Flushes write to slots in order, so the
    // i-th flush lands in slot(i).
    const unsigned char* slot(size_t i) const { return reader_->ring() + i * sizeof(Event); }

    static constexpr size_t kCapacity = 2;
    std::shared_ptr<QelvoSensors> hal_ = make_hal();
    std::optional<EventQueueReader> reader_;
};

// Without an attached queue, flush still reports success but advances no counter and raises no
// wake flag.
TEST_F(FlushTest, BeforeInitializeWritesNothing) {
    EXPECT_TRUE(hal_->flush(3).isOk());
    EXPECT_EQ(reader_->write_counter()->load(), 0u);
    EXPECT_EQ(reader_->flag_word()->load(), 0u);
}

TEST_F(FlushTest, MarkerIsWrittenInPlaceForAnyHandle) {
    ASSERT_TRUE(initialize(*hal_, *reader_).isOk());  // nothing enabled: the pump writes nothing
    const int32_t handles[] = {3, 42};
    for (size_t i = 0; i < std::size(handles); ++i) {
        SCOPED_TRACE(handles[i]);
        // Clearing the flag first means a 1 at the check below comes from this flush alone.
        reader_->flag_word()->store(0);
        const int64_t before = monotonic_now_ns();
        ASSERT_TRUE(hal_->flush(handles[i]).isOk());
        // The write counter counts bytes, not events: after the second flush it reads 2 *
        // sizeof(Event).
        EXPECT_EQ(reader_->write_counter()->load(), (i + 1) * sizeof(Event));
        EXPECT_EQ(reader_->flag_word()->load(), 1u);

        // Handle 42 is outside the listed 1 to 8, yet it still gets a marker. The checked fields
        // sit at these byte offsets: timestamp at 0, handle at 8, type at 12, payload tag at 16,
        // and the meta value at 24, followed by zero bytes up to 40.
        const unsigned char* b = slot(i);
        int64_t timestamp;
        int32_t handle, type, what;
        std::memcpy(&timestamp, b, 8);
        std::memcpy(&handle, b + 8, 4);
        std::memcpy(&type, b + 12, 4);
        std::memcpy(&what, b + 24, 4);
        EXPECT_GE(timestamp, before);
        EXPECT_EQ(handle, handles[i]);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(b[16], Payload::meta);
        EXPECT_EQ(what, 1);
        for (size_t k = 28; k < 40; ++k) EXPECT_EQ(b[k], 0) << "byte " << k;
        // Bytes the marker does not define are not written.
        for (size_t k = 17; k < 24; ++k) EXPECT_EQ(b[k], kStale) << "byte " << k;
        for (size_t k = 40; k < sizeof(Event); ++k) EXPECT_EQ(b[k], kStale) << "byte " << k;
    }
}

// Nothing advances the read counter, so two markers fill the two-slot ring. The third flush still
// returns ok, but it writes nothing and leaves the cleared flag at 0.
TEST_F(FlushTest, FullQueueTakesNoMarkerAndNoWake) {
    ASSERT_TRUE(initialize(*hal_, *reader_).isOk());
    for (size_t i = 0; i < kCapacity; ++i) ASSERT_TRUE(hal_->flush(1).isOk());
    reader_->flag_word()->store(0);
    EXPECT_TRUE(hal_->flush(1).isOk());
    EXPECT_EQ(reader_->write_counter()->load(), kCapacity * sizeof(Event));
    EXPECT_EQ(reader_->flag_word()->load(), 0u);
}

TEST_F(FlushTest, UnmappableDescriptorIsAcceptedAndNeverWritten) {
    auto desc = reader_->descriptor();
    // With the quantum changed to 4, the descriptor no longer matches the reader's ring.
    // initialize still succeeds, but a later flush never writes to the reader.
    desc.quantum = 4;
    ASSERT_TRUE(hal_->initialize(desc, QelvoSensors::Descriptor<int32_t>{}, nullptr).isOk());
    EXPECT_TRUE(hal_->flush(3).isOk());
    EXPECT_EQ(reader_->write_counter()->load(), 0u);
    EXPECT_EQ(reader_->flag_word()->load(), 0u);
}

}  // namespace
}  // namespace qelvo::testing
