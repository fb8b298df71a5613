#include "transport/event_flag.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "transport/internal/os_shim.h"

namespace qelvo::testing {
namespace {

using android::hardware::EventFlag;
using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

// One flag over a word owned by the fixture, as the queue owns its mapped word.
class EventFlagTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(EventFlag::createEventFlag(&word, &flag), 0); }
    void TearDown() override { EXPECT_EQ(EventFlag::deleteEventFlag(&flag), 0); }

    // Runs `wait` on another thread; the caller drives the word until it returns.
    std::future<std::pair<int32_t, uint32_t>> wait_async(uint32_t bits, int64_t timeout,
                                                         bool retry) {
        waiter_tid = 0;
        return std::async(std::launch::async, [=, this] {
            waiter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
            uint32_t state = 0;
            const int32_t status = flag->wait(bits, &state, timeout, retry);
            return std::make_pair(status, state);
        });
    }

    // Repeats `step` until `f` is ready, within the deadline. Past it, sets every bit so a
    // waiter stuck by a fault returns and the test fails instead of hanging.
    template <typename F, typename Step>
    bool drive_until_ready(F& f, Step step) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (f.wait_for(0s) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > deadline) {
                word = ~0u;
                qelvo::os::futex_wake(&word, INT_MAX);
                return false;
            }
            step();
            std::this_thread::yield();
        }
        return true;
    }

    // True once the waiting thread is seen asleep (its only blocking call is the futex).
    bool waiter_asleep() const {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t tid = waiter_tid.load();
            if (tid != 0) {
                std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
                std::string line;
                std::getline(stat, line);
                const auto close = line.rfind(')');
                if (close != std::string::npos && close + 2 < line.size() &&
                    line[close + 2] == 'S') {
                    return true;
                }
            }
            std::this_thread::yield();
        }
        return false;
    }

    std::atomic<uint32_t> word{0};
    std::atomic<pid_t> waiter_tid{0};
    EventFlag* flag = nullptr;
};

// Calls that never sleep: what they return and what they leave in the word.
TEST_F(EventFlagTest, WakeAndWaitWithoutSleepingTable) {
    struct Case {
        const char* name;
        bool is_wake;
        uint32_t before;
        uint32_t bits;
        int32_t status;
        uint32_t state;  // written by wait on success only
        uint32_t after;
    };
    const Case cases[] = {
        {"wake sets the bit", true, 0, 1, 0, 0, 1},
        {"wake on a set bit leaves it set once", true, 1, 1, 0, 0, 1},
        {"wake keeps the other bits", true, 2, 1, 0, 0, 3},
        {"wake with no bits is refused", true, 6, 0, -EINVAL, 0, 6},
        {"wait takes only the bits asked for", false, 3, 1, 0, 1, 2},
        {"wait takes every set bit asked for", false, 7, 5, 0, 5, 2},
        {"wait takes the set subset", false, 4, 5, 0, 4, 0},
        {"wait with no bits is refused", false, 3, 0, -EINVAL, 99, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        word = c.before;
        uint32_t state = 99;
        const int32_t status = c.is_wake ? flag->wake(c.bits) : flag->wait(c.bits, &state, 1);
        EXPECT_EQ(status, c.status);
        if (!c.is_wake) {
            EXPECT_EQ(state, c.status == 0 ? c.state : 99u);
        }
        EXPECT_EQ(word.load(), c.after);
    }
    EXPECT_EQ(flag->wait(1, nullptr, 1), -EINVAL);
}

TEST_F(EventFlagTest, TimedWaitWithoutWakeTimesOutLeavingWordAndState) {
    word = 2;
    uint32_t state = 99;
    EXPECT_EQ(flag->wait(1, &state, 1'000'000), -ETIMEDOUT);
    EXPECT_EQ(flag->wait(1, &state, 1'000'000, /*retry=*/true), -ETIMEDOUT);
    EXPECT_EQ(state, 99u);
    EXPECT_EQ(word.load(), 2u);
}

TEST_F(EventFlagTest, UnlimitedWaitReturnsOnceAWakeSetsItsBit) {
    for (bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "retry" : "no retry");
        word = 0;
        auto waiter = wait_async(1, /*timeout=*/0, retry);
        ASSERT_TRUE(drive_until_ready(waiter, [&] { flag->wake(1); }));
        EXPECT_EQ(waiter.get(), std::make_pair(int32_t{0}, uint32_t{1}));
    }
}

// A wake whose bits are already set still wakes sleepers: a waiter for another bit,
// asleep on the unchanged word, ends its one sleep.
TEST_F(EventFlagTest, WakeOfAnAlreadySetBitStillWakesSleepers) {
    word = 1;
    auto waiter = wait_async(2, /*timeout=*/5'000'000'000, /*retry=*/false);
    ASSERT_TRUE(drive_until_ready(waiter, [&] { flag->wake(1); }));
    EXPECT_EQ(waiter.get().first, -EAGAIN);
    EXPECT_EQ(word.load(), 1u);
}

// Without retry one sleep decides; with it, changes of other bits are slept through until
// the awaited bit arrives.
TEST_F(EventFlagTest, RetryDecidesWhetherOtherBitsEndTheWait) {
    word = 0;
    auto once = wait_async(1, 0, /*retry=*/false);
    ASSERT_TRUE(drive_until_ready(once, [&] {
        word.fetch_xor(4);
        flag->wake(8);
    }));
    EXPECT_EQ(once.get().first, -EAGAIN);
    EXPECT_EQ(word.load() & 1u, 0u);

    word = 0;
    auto retrying = wait_async(1, 0, /*retry=*/true);
    ASSERT_TRUE(waiter_asleep());
    int toggles = 0;
    ASSERT_TRUE(drive_until_ready(retrying, [&] {
        if (++toggles < 200) {
            word.fetch_xor(4);
            flag->wake(8);
        } else if (toggles == 200) {
            flag->wake(1);
        }
    }));
    EXPECT_EQ(retrying.get(), std::make_pair(int32_t{0}, uint32_t{1}));
    EXPECT_EQ(word.load() & 1u, 0u);
}

TEST(EventFlagLifetimeTest, CreateAndDeleteRefuseNullPointers) {
    std::atomic<uint32_t> w{0};
    auto* const sentinel = reinterpret_cast<EventFlag*>(&w);
    EventFlag* out = sentinel;
    EXPECT_EQ(EventFlag::createEventFlag(nullptr, &out), -EINVAL);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(EventFlag::createEventFlag(&w, nullptr), -EINVAL);
    EXPECT_EQ(EventFlag::deleteEventFlag(nullptr), -EINVAL);

    EventFlag* flag = nullptr;
    ASSERT_EQ(EventFlag::createEventFlag(&w, &flag), 0);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(EventFlag::deleteEventFlag(&flag), 0);
    EXPECT_EQ(flag, nullptr);
    EXPECT_EQ(EventFlag::deleteEventFlag(&flag), -EINVAL);
    EXPECT_EQ(w.load(), 0u);  // neither create nor delete touches the word
}

TEST(EventFlagHooksDeathTest, CheckAbortsOnlyOnFalse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    android::hardware::details::check(true, "never used");
    EXPECT_DEATH(android::hardware::details::check(false, "never used"), "");
}

}  // namespace
}  // namespace qelvo::testing
