// The CPU-use floor for a direct report channel at VERY_FAST on two sensors (the accelerometer
// and gyroscope of etc/profiles/phone.json): at each 1.25 ms deadline on the boot-time clock
// (absolute sleeps, as the pump's) it writes the two 104-byte records due there into a ring in
// a sealed memfd, the body first and the counter last with release ordering, as the service
// does. Nothing else: no lock, no motion, no error model, no reader (a direct channel's reader
// polls the memory and costs the writer nothing). scripts/measure-direct.sh measures it beside
// the service.
//
//   qelvo-direct-floor [SECONDS]    default 0: run until killed
//
// With SECONDS > 0 it stops after SECONDS · 800 wakes and prints "wakes W, records R, last
// counter C"; exit status 0 when C = R, 2 for a bad argument or memory that could not be made.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transport/direct_record.h"

namespace {

constexpr int64_t kPeriodNs = 1'250'000;  // VERY_FAST: 800 Hz
constexpr size_t kRecords = 4096;         // the ring: over two seconds of both sensors
constexpr int32_t kTypes[] = {1, 4};      // accelerometer, gyroscope

int64_t ns_of(const timespec& ts) { return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec; }

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 0.0;
    if (argc > 2 || !std::isfinite(seconds) || seconds < 0.0 || seconds > 1e6) return 2;
    const auto wakes = static_cast<uint64_t>(std::llround(seconds * 1e9 / kPeriodNs));

    const size_t bytes = kRecords * qelvo::kDirectRecordSize;
    const int fd = ::memfd_create("qelvo-direct-floor", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
        return 2;
    }
    auto* ring = static_cast<char*>(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    if (ring == MAP_FAILED) return 2;

    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // as the pump: deadlines are absolute
    uint32_t count = 0;
    timespec deadline{};
    ::clock_gettime(CLOCK_BOOTTIME, &deadline);
    for (uint64_t step = 0; wakes == 0 || step < wakes; ++step) {
        deadline.tv_nsec += kPeriodNs;
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_nsec -= 1'000'000'000;
            ++deadline.tv_sec;
        }
        ::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &deadline, nullptr);
        const auto v = static_cast<float>(step & 0xffu) * 0.01f;  // cheap, changing values
        for (size_t k = 0; k < std::size(kTypes); ++k) {
            qelvo::DirectRecord r{};
            r.size = static_cast<int32_t>(qelvo::kDirectRecordSize);
            r.report_token = static_cast<int32_t>(k + 1);
            r.sensor_type = kTypes[k];
            r.timestamp = ns_of(deadline);
            r.data[0] = v;
            r.data[1] = -v;
            r.data[2] = 9.8f;
            char* slot = ring + (count % kRecords) * qelvo::kDirectRecordSize;
            std::memcpy(slot, &r, offsetof(qelvo::DirectRecord, atomic_counter));
            std::memcpy(slot + offsetof(qelvo::DirectRecord, timestamp), &r.timestamp,
                        qelvo::kDirectRecordSize - offsetof(qelvo::DirectRecord, timestamp));
            // The counter last: release publishes the body to a reader's acquire load.
            qelvo::direct_counter(slot)->store(++count, std::memory_order_release);
        }
    }
    const uint32_t last = qelvo::direct_counter(ring + ((count + kRecords - 1) % kRecords) *
                                                           qelvo::kDirectRecordSize)
                              ->load(std::memory_order_acquire);
    ::munmap(ring, bytes);
    std::printf("wakes %llu, records %u, last counter %u\n", static_cast<unsigned long long>(wakes),
                count, last);
    return last == count ? 0 : 1;
}
