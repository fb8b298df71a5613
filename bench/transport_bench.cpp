// The event transport's hot paths against their floors:
//  - BM_QueueWrite8 (one write of 8 events, the pump's batch) against BM_Memcpy768, the
//    same 768 bytes copied with memcpy;
//  - BM_EventFlagWake, a wake with no waiter (the futex call the pump makes every cycle);
//  - BM_CrossProcessWakeLatency (commit + wake, reader blocked in wait in another process)
//    against BM_FutexPingBaseline (a bare shared futex word, no queue). Both wake every
//    20 ms as the pump does, with writer and reader pinned to the same CPU; the iteration
//    time is the latency from just before the commit to the waiter's return, and the
//    counters give its median and p99.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/Event.h"
#include "transport/aidl_message_queue.h"
#include "transport/event_queue_reader.h"
#include "transport/internal/os_shim.h"

namespace {

using ::aidl::android::hardware::sensors::Event;
using Queue =
    android::AidlMessageQueue<Event, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

constexpr size_t kBatch = 8;

Event bench_event(int64_t i) {
    Event e;
    e.timestamp = i;
    e.sensorHandle = static_cast<int32_t>(1 + i % 8);
    e.sensorType = ::aidl::android::hardware::sensors::SensorType(1);
    return e;
}

// The reader drains the ring between rounds, outside the measured time: each round of
// kSlots / 8 writes is timed on its own (two clock reads per round, charged to the queue).
// PauseTiming would cost more than the writes it brackets.
void BM_QueueWrite8(benchmark::State& state) {
    constexpr size_t kSlots = 256;
    constexpr size_t kWritesPerRound = kSlots / kBatch;
    auto reader = qelvo::EventQueueReader::create(kSlots);
    if (!reader) return state.SkipWithError("no shared memory");
    Queue queue(reader->descriptor());
    if (!queue.isValid()) return state.SkipWithError("attach failed");
    Event batch[kBatch];
    for (size_t i = 0; i < kBatch; ++i) batch[i] = bench_event(static_cast<int64_t>(i));
    std::vector<Event> sink(kSlots);

    bool ok = true;
    while (state.KeepRunningBatch(kWritesPerRound)) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < kWritesPerRound; ++i) ok &= queue.write(batch, kBatch);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ok &= reader->read(sink) == std::optional<size_t>(kSlots);
    }
    if (!ok) state.SkipWithError("a write was refused or lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof(batch)));
}
BENCHMARK(BM_QueueWrite8)->UseManualTime();

void BM_Memcpy768(benchmark::State& state) {
    alignas(64) unsigned char src[kBatch * sizeof(Event)];
    alignas(64) unsigned char dst[kBatch * sizeof(Event)];
    std::memset(src, 1, sizeof(src));
    for (auto _ : state) {
        benchmark::DoNotOptimize(src);
        std::memcpy(dst, src, sizeof(dst));
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof(dst)));
}
BENCHMARK(BM_Memcpy768);

void BM_EventFlagWake(benchmark::State& state) {
    auto reader = qelvo::EventQueueReader::create(16);
    if (!reader) return state.SkipWithError("no shared memory");
    Queue queue(reader->descriptor());
    android::hardware::EventFlag* flag = queue.getEventFlag();
    if (flag == nullptr) return state.SkipWithError("no event flag");
    for (auto _ : state) benchmark::DoNotOptimize(flag->wake(1));
}
BENCHMARK(BM_EventFlagWake);

// ---- Cross-process wake latency -------------------------------------------------------

constexpr int kLatencyIterations = 150;
constexpr auto kGap = std::chrono::milliseconds(20);
constexpr int64_t kChildDeadlineNs = 5'000'000'000;

int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Stamps {
    int64_t t0;  // the writer's clock just before its commit (-1: the wait failed)
    int64_t t1;  // the reader's clock when its wait returned
};

// Shared with the child: the latencies it measured and an acknowledgement word.
struct LatencyShared {
    std::atomic<uint32_t> acks{0};
    std::atomic<uint32_t> ping{0};  // the baseline's bare futex word
    std::atomic<int64_t> ping_t0{0};
    int64_t latency_ns[kLatencyIterations];
};

// Pins this process (and the child it forks) to the CPU it runs on; restores on exit.
class PinnedToOneCpu {
  public:
    PinnedToOneCpu() {
        ok_ = ::sched_getaffinity(0, sizeof(saved_), &saved_) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(::sched_getcpu(), 0), &one);
        ok_ = ok_ && ::sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~PinnedToOneCpu() { ::sched_setaffinity(0, sizeof(saved_), &saved_); }
    bool ok() const { return ok_; }

  private:
    cpu_set_t saved_{};
    bool ok_ = false;
};

// Runs `child_wait` in a forked child for every iteration: it returns when woken, with the
// time it returned (t1) and the writer's t0, or t0 = -1 on failure. The the parent waits kGap, then
// `publish(t0)`. The child dies with the parent and is killed if it overruns; the parent never
// waits for it without a deadline.
template <typename ChildWait, typename Publish>
void run_wake_latency(benchmark::State& state, LatencyShared* shared, ChildWait child_wait,
                      Publish publish) {
    PinnedToOneCpu pin;
    if (!pin.ok()) return state.SkipWithError("cannot pin to one CPU");
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return state.SkipWithError("fork failed");
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(3);
        for (int i = 0; i < kLatencyIterations; ++i) {
            const auto [t0, t1] = child_wait();
            if (t0 < 0) ::_exit(2);
            shared->latency_ns[i] = t1 - t0;
            shared->acks.fetch_add(1, std::memory_order_release);
            qelvo::os::futex_wake(&shared->acks, INT_MAX);
        }
        ::_exit(0);
    }

    int i = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(kGap);  // the pump's cycle, not a wait for a condition
        publish(now_ns());
        const timespec limit{5, 0};
        uint32_t seen = 0;
        while ((seen = shared->acks.load(std::memory_order_acquire)) <= static_cast<uint32_t>(i)) {
            const int r = qelvo::os::futex_wait(&shared->acks, seen, &limit);
            if (r == -ETIMEDOUT) break;
        }
        if (seen <= static_cast<uint32_t>(i)) {
            state.SkipWithError("reader did not acknowledge");
            break;
        }
        state.SetIterationTime(static_cast<double>(shared->latency_ns[i]) * 1e-9);
        ++i;
    }
    ::kill(child, SIGKILL);  // done or failed: it is finished either way
    ::waitpid(child, nullptr, 0);

    if (i == 0) return;
    // The child is gone: its results are ours to sort in place.
    int64_t* lat = shared->latency_ns;
    std::sort(lat, lat + i);
    state.counters["median_ns"] = static_cast<double>(lat[i / 2]);
    state.counters["p99_ns"] = static_cast<double>(lat[(i * 99) / 100]);
}

// Shared memory for the child's results; anonymous, so fork shares it.
struct SharedMapping {
    LatencyShared* p = static_cast<LatencyShared*>(::mmap(
        nullptr, sizeof(LatencyShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    SharedMapping() {
        if (p == MAP_FAILED) p = nullptr;
        if (p != nullptr) new (p) LatencyShared;
    }
    ~SharedMapping() {
        if (p != nullptr) ::munmap(p, sizeof(LatencyShared));
    }
};

void BM_CrossProcessWakeLatency(benchmark::State& state) {
    SharedMapping shared;
    auto reader = qelvo::EventQueueReader::create(64);
    if (shared.p == nullptr || !reader) return state.SkipWithError("no shared memory");
    Queue queue(reader->descriptor());
    if (!queue.isValid() || queue.getEventFlag() == nullptr) {
        return state.SkipWithError("attach failed");
    }
    Event got[64];
    run_wake_latency(
        state, shared.p,
        [&]() -> Stamps {
            if (!reader->wait_for_events(std::chrono::nanoseconds(kChildDeadlineNs))) {
                return {-1, 0};
            }
            const int64_t t1 = now_ns();
            const auto n = reader->read(got);
            return {n && *n > 0 ? got[*n - 1].timestamp : -1, t1};
        },
        [&](int64_t t0) {
            const Event e = bench_event(t0);
            queue.write(&e, 1);
            queue.getEventFlag()->wake(1);
        });
}
BENCHMARK(BM_CrossProcessWakeLatency)
    ->Iterations(kLatencyIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_FutexPingBaseline(benchmark::State& state) {
    SharedMapping shared;
    if (shared.p == nullptr) return state.SkipWithError("no shared memory");
    LatencyShared* s = shared.p;
    run_wake_latency(
        state, s,
        [s]() -> Stamps {
            const timespec limit{5, 0};
            uint32_t v = 0;
            while (((v = s->ping.load(std::memory_order_acquire)) & 1u) == 0) {
                if (qelvo::os::futex_wait(&s->ping, v, &limit) == -ETIMEDOUT) return {-1, 0};
            }
            const int64_t t1 = now_ns();
            s->ping.fetch_and(~1u);
            return {s->ping_t0.load(std::memory_order_relaxed), t1};
        },
        [s](int64_t t0) {
            s->ping_t0.store(t0, std::memory_order_relaxed);
            s->ping.fetch_or(1u);  // seq_cst: publishes t0 with the bit
            qelvo::os::futex_wake(&s->ping, INT_MAX);
        });
}
BENCHMARK(BM_FutexPingBaseline)
    ->Iterations(kLatencyIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
