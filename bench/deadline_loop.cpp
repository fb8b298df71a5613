// The CPU-use floor for the platform-mode pump: a program that sleeps to absolute deadlines of
// the boot-time clock, a fixed period apart, and makes one futex wake at each (nobody waits), as
// the pump does for its reader. scripts/measure-platform.sh measures it beside the service.
//
//   qelvo-deadline-loop [PERIOD_US]      default 10000 (100 Hz)
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

int main(int argc, char** argv) {
    const long period_us = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    if (period_us <= 0 || period_us > 10'000'000) return 2;
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::atomic<uint32_t> word{0};
    timespec deadline{};
    ::clock_gettime(CLOCK_BOOTTIME, &deadline);
    for (;;) {
        deadline.tv_nsec += period_us * 1000;
        while (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_nsec -= 1'000'000'000;
            ++deadline.tv_sec;
        }
        ::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &deadline, nullptr);
        word.fetch_or(1);
        ::syscall(SYS_futex, &word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    }
}
