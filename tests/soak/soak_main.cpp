// qelvo-soak: load on a running sensors service, from the framework's side.
//
//   qelvo-soak --seconds N --service-pid PID [--seed S] [--mode default|platform]
//
// Four client threads issue random activate, batch, flush and initialize calls for N seconds;
// one reader thread takes every record out of every queue handed over and checks it (record
// checks, per-sensor timestamp order, the counters' invariants); the main thread samples the
// service's resident memory and open descriptors. Afterwards every flush that succeeded must
// have left exactly one marker. --mode names the service's mode: in platform mode a flush of an
// unknown or inactive handle, or into a full queue, is refused (docs/behaviour-notes.md), and
// such a refusal is counted, not a violation. Prints a summary; exits 0 only when nothing was
// violated and both samples stayed flat after the warm-up (the first quarter, at most 60 s, and at
// least 100,000 calls; a longer warm-up lengthens the run by as much).
#include <android/binder_manager.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "android/hardware/sensors/BnSensorsCallback.h"
#include "android/hardware/sensors/ISensors.h"
#include "proc_sample.h"
#include "qelvo/mutex.h"
#include "record_check.h"
#include "tests/support/null_callback.h"
#include "tests/support/sanitizers.h"
#include "transport/event_queue_reader.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::ISensors;
using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kInstance = "android.hardware.sensors.ISensors/default";
constexpr int kClientThreads = 4;
constexpr size_t kQueueCapacity = 4096;
constexpr size_t kKeptViolations = 20;
// ThreadSanitizer's runtime keeps growing its own bookkeeping beside the service's memory for
// a while after the warm-up (sync objects and access history of every binder thread, bounded by
// the runtime, not by us): about 4 to 5 MiB over a 30 s run here against a flat RSS under
// AddressSanitizer. Its runs judge RSS with that much more slack; every other build with 4 MiB.
constexpr int64_t kRssSlackKib = kThreadSanitized ? 4096 * 3 : 4096;
constexpr int64_t kFdSlack = 4;
// Calls a warm-up takes at least: what the clients make in a quarter of a 30 s run on this
// project's 2-core machines (100,000 to 105,000 in default mode, 80,000 in platform mode, under
// ASan or TSan). The sanitized service's memory has settled by then.
constexpr uint64_t kWarmCalls = 100'000;

struct Options {
    int seconds = 30;
    pid_t service_pid = -1;
    uint32_t seed = 1;
    bool platform_mode = false;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (key == "--mode") {
            const std::string mode = argv[i + 1];
            if (mode != "default" && mode != "platform") return false;
            o->platform_mode = mode == "platform";
        } else if (key == "--seconds" && value > 0) {
            o->seconds = static_cast<int>(value);
        } else if (key == "--service-pid" && value > 0) {
            o->service_pid = static_cast<pid_t>(value);
        } else if (key == "--seed") {
            o->seed = static_cast<uint32_t>(value);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && o->service_pid > 0;
}

// Everything the threads share. Counters are relaxed: they are read after the joins.
struct Soak {
    bool platform_mode = false;
    std::shared_ptr<ISensors> hal;
    std::shared_ptr<NullCallback> callback = ::ndk::SharedRefBase::make<NullCallback>();

    std::atomic<bool> clients_stop{false};
    std::atomic<bool> reader_stop{false};
    std::atomic<uint64_t> calls[4] = {};  // activate, batch, flush, initialize
    std::atomic<uint64_t> failed_calls{0};
    std::atomic<uint64_t> flushes_ok{0};
    std::atomic<uint64_t> flushes_refused{0};  // platform mode's documented refusals

    // initialize calls are serialized so that the order of queues handed over is known: the
    // service writes only into the last one once the call has returned.
    Mutex initialize_mutex;
    Mutex pending_mutex;
    std::deque<std::unique_ptr<EventQueueReader>> pending
        GUARDED_BY(pending_mutex);  // handed over, oldest first

    // Reader-side figures, read after the join.
    uint64_t records = 0, markers = 0, queues = 1, full_sightings = 0;

    Mutex violation_mutex;
    std::vector<std::string> violations GUARDED_BY(violation_mutex);
    std::atomic<uint64_t> violation_count{0};

    uint64_t total_calls() const {
        uint64_t total = 0;
        for (const auto& c : calls) total += c.load(std::memory_order_relaxed);
        return total;
    }

    void violation(const std::string& what) {
        violation_count.fetch_add(1, std::memory_order_relaxed);
        MutexLock lock(violation_mutex);
        if (violations.size() < kKeptViolations) violations.push_back(what);
    }

    std::unique_ptr<EventQueueReader> initialize() {
        auto reader = EventQueueReader::create(kQueueCapacity);
        if (!reader) {
            violation("cannot make an event queue");
            return nullptr;
        }
        const auto status =
            hal->initialize(reader->descriptor(), ISensors::WakeLockQueueDescriptor{}, callback);
        calls[3].fetch_add(1, std::memory_order_relaxed);
        if (!status.isOk()) {
            failed_calls.fetch_add(1, std::memory_order_relaxed);
            violation("initialize failed: " + status.getDescription());
            return nullptr;
        }
        return std::make_unique<EventQueueReader>(std::move(*reader));
    }
};

void client(Soak& soak, uint32_t seed) {
    std::mt19937 rng(seed);
    while (!soak.clients_stop.load(std::memory_order_relaxed)) {
        const auto pick = static_cast<uint32_t>(rng() % 100);
        const int32_t handle = static_cast<int32_t>(rng() % 8) + 1;
        ::ndk::ScopedAStatus status;
        size_t op;
        if (pick < 35) {
            op = 0;
            status = soak.hal->activate(handle, (rng() & 1) != 0);
        } else if (pick < 60) {
            op = 1;
            status = soak.hal->batch(handle, static_cast<int64_t>(rng() % 200'000'000),
                                     static_cast<int64_t>(rng() % 1'000'000'000));
        } else if (pick < 98) {
            op = 2;
            // Now and then a handle outside the catalogue: it still gets its marker.
            status = soak.hal->flush(rng() % 16 == 0 ? 42 : handle);
            if (status.isOk()) soak.flushes_ok.fetch_add(1, std::memory_order_relaxed);
            if (soak.platform_mode && (status.getExceptionCode() == EX_ILLEGAL_ARGUMENT ||
                                       status.getExceptionCode() == EX_ILLEGAL_STATE)) {
                // Another client may have disabled the sensor, or the queue may be full.
                soak.calls[op].fetch_add(1, std::memory_order_relaxed);
                soak.flushes_refused.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
        } else {
            MutexLock lock(soak.initialize_mutex);
            if (auto reader = soak.initialize()) {
                MutexLock pending(soak.pending_mutex);
                soak.pending.push_back(std::move(reader));
            }
            continue;
        }
        soak.calls[op].fetch_add(1, std::memory_order_relaxed);
        if (!status.isOk()) {
            soak.failed_calls.fetch_add(1, std::memory_order_relaxed);
            soak.violation("call failed: " + status.getDescription());
        }
    }
}

// Takes every record out of `queue` until it is empty, checking counters and records.
void drain(Soak& soak, EventQueueReader& queue, RecordChecker& checker) {
    const uint64_t extent = queue.capacity() * EventQueueReader::kSlotSize;
    std::vector<Event> chunk(512);
    for (;;) {
        const uint64_t w = queue.write_counter()->load(std::memory_order_acquire);
        const uint64_t r = queue.read_counter()->load(std::memory_order_relaxed);
        if (w % EventQueueReader::kSlotSize != 0 || w < r || w - r > extent) {
            soak.violation("counter invariant broken: write " + std::to_string(w) + ", read " +
                           std::to_string(r));
            return;
        }
        if (w - r == extent) ++soak.full_sightings;
        const auto got = queue.read(chunk);
        if (!got) {
            soak.violation("reader refused the counters");
            return;
        }
        if (*got == 0) return;
        for (size_t i = 0; i < *got; ++i) {
            const Event& e = chunk[i];
            ++soak.records;
            if (e.sensorType == SensorType::META_DATA) ++soak.markers;
            if (std::string bad = checker.check(e); !bad.empty()) {
                soak.violation(bad + " (handle " + std::to_string(e.sensorHandle) + ")");
            }
        }
    }
}

void reader(Soak& soak, std::unique_ptr<EventQueueReader> current) {
    RecordChecker checker;
    for (;;) {
        const bool stopping = soak.reader_stop.load(std::memory_order_acquire);
        current->wait_for_events(20ms);
        drain(soak, *current, checker);
        std::unique_ptr<EventQueueReader> next;
        {
            MutexLock lock(soak.pending_mutex);
            if (!soak.pending.empty()) {
                next = std::move(soak.pending.front());
                soak.pending.pop_front();
            }
        }
        if (next) {
            // The service no longer writes into `current`: what is left in it is final.
            drain(soak, *current, checker);
            current = std::move(next);
            checker.next_queue();
            ++soak.queues;
            continue;
        }
        if (stopping) return;
    }
}

int run(const Options& o) {
    Soak soak;
    soak.platform_mode = o.platform_mode;
    const auto lookup_deadline = Clock::now() + 20s;
    while (soak.hal == nullptr && Clock::now() < lookup_deadline) {
        ::ndk::SpAIBinder binder(AServiceManager_checkService(kInstance));
        soak.hal = ISensors::fromBinder(binder);
        if (soak.hal == nullptr) std::this_thread::sleep_for(50ms);
    }
    if (soak.hal == nullptr) {
        std::fprintf(stderr, "qelvo-soak: %s is not registered\n", kInstance);
        return 2;
    }
    auto first = soak.initialize();
    if (!first) {
        std::fprintf(stderr, "qelvo-soak: the first initialize failed\n");
        return 2;
    }
    std::thread reader_thread(reader, std::ref(soak), std::move(first));
    std::vector<std::thread> clients;
    for (int i = 0; i < kClientThreads; ++i) {
        clients.emplace_back(client, std::ref(soak), o.seed * 7919u + static_cast<uint32_t>(i));
    }

    // The warm-up is the first quarter of the run (at most 60 s), and lasts until the clients
    // have made kWarmCalls calls: the service's memory settles after a number of calls, not of
    // seconds, so a slow machine must not have its judged window start before that. A longer
    // warm-up lengthens the run by as much (at most by the whole run), so the window after it
    // is always as long as on a quick machine.
    std::vector<int64_t> rss, fds;
    bool service_gone = false;
    const auto start = Clock::now();
    const auto nominal = std::chrono::seconds(o.seconds);
    const auto quarter = std::min(nominal / 4, std::chrono::seconds(60));
    auto end = start + nominal;
    bool warming = true;
    size_t warm_samples = 0;
    uint64_t warm_calls = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(200ms);  // the sampling period
        const ProcSample s = sample_process(o.service_pid);
        if (s.rss_kib < 0 || s.fds < 0) {
            service_gone = true;
            break;
        }
        rss.push_back(s.rss_kib);
        fds.push_back(s.fds);
        if (warming) {
            const auto now = Clock::now();
            warm_calls = soak.total_calls();
            if ((now >= start + quarter && warm_calls >= kWarmCalls) || now >= start + nominal) {
                warming = false;
                warm_samples = rss.size();
                end = std::max(end, now + (nominal - quarter));
            }
        }
    }
    const double ran_s = std::chrono::duration<double>(Clock::now() - start).count();
    soak.clients_stop.store(true);
    for (auto& t : clients) t.join();
    soak.reader_stop.store(true, std::memory_order_release);
    reader_thread.join();

    if (service_gone) soak.violation("the service is gone");
    const uint64_t flushes = soak.flushes_ok.load();
    // A full queue drops records by design; without one, no marker may be missing.
    if (soak.full_sightings == 0 && soak.markers != flushes) {
        soak.violation("flush markers " + std::to_string(soak.markers) + " for " +
                       std::to_string(flushes) + " flushes");
    }
    const SeriesFigures rss_f = figures(rss, warm_samples);
    const SeriesFigures fd_f = figures(fds, warm_samples);
    const bool rss_flat = flat(rss_f, kRssSlackKib + rss_f.warm_max / 50);
    const bool fds_flat = flat(fd_f, kFdSlack);

    const uint64_t total = soak.total_calls();
    std::printf("soak: %d s, %d client threads, seed %u, %s mode\n", o.seconds, kClientThreads,
                o.seed, o.platform_mode ? "platform" : "default");
    std::printf("soak: ran %.1f s, warm-up %zu samples, %llu calls\n", ran_s, warm_samples,
                static_cast<unsigned long long>(warm_calls));
    std::printf(
        "soak: calls %llu (activate %llu, batch %llu, flush %llu, initialize %llu), "
        "failed %llu, flushes refused %llu\n",
        static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(soak.calls[0].load()),
        static_cast<unsigned long long>(soak.calls[1].load()),
        static_cast<unsigned long long>(soak.calls[2].load()),
        static_cast<unsigned long long>(soak.calls[3].load()),
        static_cast<unsigned long long>(soak.failed_calls.load()),
        static_cast<unsigned long long>(soak.flushes_refused.load()));
    std::printf(
        "soak: records checked %llu (flush markers %llu for %llu flushes), queues %llu, "
        "full-queue sightings %llu\n",
        static_cast<unsigned long long>(soak.records),
        static_cast<unsigned long long>(soak.markers), static_cast<unsigned long long>(flushes),
        static_cast<unsigned long long>(soak.queues),
        static_cast<unsigned long long>(soak.full_sightings));
    std::printf("soak: service rss KiB first %lld last %lld max %lld (warm-up max %lld)%s\n",
                static_cast<long long>(rss_f.first), static_cast<long long>(rss_f.last),
                static_cast<long long>(rss_f.max), static_cast<long long>(rss_f.warm_max),
                rss_flat ? "" : " NOT FLAT");
    std::printf("soak: service fds first %lld last %lld max %lld (warm-up max %lld)%s\n",
                static_cast<long long>(fd_f.first), static_cast<long long>(fd_f.last),
                static_cast<long long>(fd_f.max), static_cast<long long>(fd_f.warm_max),
                fds_flat ? "" : " NOT FLAT");
    std::printf("soak: violations %llu\n",
                static_cast<unsigned long long>(soak.violation_count.load()));
    {
        MutexLock lock(soak.violation_mutex);
        for (const auto& v : soak.violations) std::printf("soak:   %s\n", v.c_str());
    }
    const bool pass = soak.violation_count.load() == 0 && rss_flat && fds_flat;
    std::printf("soak: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

}  // namespace
}  // namespace qelvo::testing

int main(int argc, char** argv) {
    qelvo::testing::Options options;
    if (!qelvo::testing::parse(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: qelvo-soak --seconds N --service-pid PID [--seed S] "
                     "[--mode default|platform]\n");
        return 2;
    }
    return qelvo::testing::run(options);
}
