/*
 * Runs one sensor streaming session against the HAL. run_stream creates the event and wake-lock
 * queues, calls initialize with them and a FrameworkCallback, then batches and activates each
 * sensor in turn. It then hands over to read_until_done, which loops in slices of at most 100 ms,
 * reading events into the sink, acknowledging wake-up events and forwarding dynamic-sensor
 * notices. A process-wide atomic flag, set by request_stop or the signal handlers, ends that loop
 * at its next check. Only the sensors that were activated successfully are deactivated afterwards.
 */
#include "tools/client/stream_session.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "tools/client/framework_callback.h"
#include "tools/client/wake_lock_queue.h"
#include "transport/event_queue_reader.h"
#include "transport/monotonic_clock.h"

namespace qelvo::client {

namespace {

using ::aidl::android::hardware::sensors::Event;
using namespace std::chrono_literals;

// Room for about two seconds of all eight sensors.
constexpr size_t kQueueCapacity = 1024;
constexpr uint32_t kWakeLockCapacity = 128;
constexpr auto kSlice = 100ms;

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

void on_stop_signal(int) { g_stop.store(true); }

Status read_until_done(const SensorService& service, EventQueueReader& reader,
                       WakeLockQueue& wake_lock, std::span<const int32_t> wake_up,
                       FrameworkCallback& callback, std::optional<double> duration_s,
                       EventSink& sink) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline =
        duration_s ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(*duration_s))
                   : std::chrono::steady_clock::time_point::max();
    // Each read takes at most 256 events, and a read that fills the whole chunk may leave more
    // queued, so the inner loop reads again; for example, 600 pending events come out as 256, 256
    // and 88, and the partial 88 ends the loop.
    std::vector<Event> chunk(256);
    while (!g_stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // Capping the wait at the time remaining makes the last slice end at the deadline rather
        // than up to 100 ms past it.
        reader.wait_for_events(
            std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now));
        for (;;) {
            const auto got = reader.read(chunk);
            if (!got) return Error{"the event queue's counters are inconsistent; giving up"};
            if (*got == 0) break;
            const int64_t read_ns = monotonic_now_ns();
            const std::span<const Event> events(chunk.data(), *got);
            sink.on_events(events, read_ns);
            // Handled: the service may let go of its wake lock for them.
            (void)wake_lock.acknowledge(wake_up_count(events, wake_up));
            if (*got < chunk.size()) break;
        }
        // Notices are drained after the events, in the order on_dynamic documents. A failed sink
        // then stops the loop before its tick.
        for (const DynamicNotice& n : callback.take()) sink.on_dynamic(n);
        if (sink.failed()) break;
        sink.on_tick(false);
        if (service.dead()) return Error{"the service died"};
    }
    return {};
}

}  // namespace

void request_stop() { g_stop.store(true); }

void install_stop_signals() {
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);  // the terminal closed
    signal(SIGPIPE, SIG_IGN);
}

Status run_stream(const SensorService& service, const std::vector<int32_t>& sensors,
                  std::optional<double> duration_s, EventSink& sink, const RateSpec* rates,
                  const LatencySpec* latencies, std::span<const int32_t> wake_up) {
    auto reader = EventQueueReader::create(kQueueCapacity);
    auto wake_lock = WakeLockQueue::create(kWakeLockCapacity);
    if (!reader || !wake_lock) return Error{"cannot create the event queue's shared memory"};
    auto callback = ::ndk::SharedRefBase::make<FrameworkCallback>();

    Status error = call_status(
        service.hal().initialize(reader->descriptor(), wake_lock->descriptor(), callback),
        "initialize");
    // A failed initialize returns before any sensor is touched, so nothing needs deactivating.
    if (!error) return error;

    std::vector<int32_t> activated;
    for (const int32_t handle : sensors) {
        const auto period = rates ? rates->period_ns(handle) : std::nullopt;
        const auto latency = latencies ? latencies->latency_ns(handle) : std::nullopt;
        // Only a sensor with a rate or a latency of its own is batched; the others are activated
        // without a batch call.
        if (period || latency) {
            error = call_status(service.hal().batch(handle, period.value_or(kUnratedPeriodNs),
                                                    latency.value_or(0)),
                                "batch");
            if (!error) break;
        }
        // A failed batch or activate stops the loop. The handles before it stay in `activated` and
        // are undone below.
        error = call_status(service.hal().activate(handle, true), "activate");
        if (!error) break;
        activated.push_back(handle);
    }
    // The callback's notices arrive on this process's binder endpoint, which the runtime serves
    // once the callback's reference has left in initialize (pool or not).
    if (error) {
        error = read_until_done(service, *reader, *wake_lock, wake_up, *callback, duration_s, sink);
    }
    // This is called whether or not reading ran, so the sink always gets its final tick.
    sink.on_tick(true);

    // Deactivate what this session activated, also after a stop or a failed call; a dead
    // service answers at once.
    for (const int32_t handle : activated) {
        if (service.dead()) break;
        Status e = call_status(service.hal().activate(handle, false), "deactivate");
        // Keeps the first error: a failed deactivation replaces only an ok status, never an
        // earlier reason.
        if (error) error = std::move(e);
    }
    return error;
}

}  // namespace qelvo::client
