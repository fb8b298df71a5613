/*
 * Runs the direct subcommand. It sizes a shared ring from the level's period and the number of
 * sensors, then registers the ring as a direct channel. run_stream then drives a DirectSession,
 * which starts each sensor on its first tick and hands the ring to a thread that polls it every
 * millisecond. When the stream ends, the thread is joined, every sensor of the channel is stopped
 * and the channel unregistered; only then is a failure reported or the figures printed. The reader
 * has one user at a time: the session's thread from the first tick until stop_reading, otherwise
 * the caller.
 */
#include "tools/sensorctl/direct_command.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "qelvo/cli.h"
#include "tools/client/stream_session.h"
#include "tools/sensorctl/direct_memory.h"
#include "tools/sensorctl/direct_ring_reader.h"

namespace qelvo::sensorctl {

namespace {

using ::aidl::android::hardware::sensors::ISensors;

constexpr const char* kProgram = "qelvo-sensorctl";
// Indexed by o.direct_level: the nominal period in nanoseconds that sizes the ring and against
// which the reader counts missed records and jitter.
constexpr int64_t kPeriods[] = {0, 20'000'000, 5'000'000, 1'250'000};
// The ring holds this long of every sensor's records: a reader that stalls this long misses.
constexpr int64_t kRingSpanNs = 2'000'000'000;

// Both the session's start time and the reader's arrival times come from this clock, so the
// duration check and the arrival spans are comparable; 12 s and 5 ns give 12'000'000'005.
int64_t boottime_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

int fail(const std::string& message) {
    qelvo::cli::print_error(kProgram, message);
    return 1;
}

// Drives the session: on its first tick (the queue is attached) starts every sensor and the
// reading thread; ends the session once the duration has passed since then, or on an error.
class DirectSession final : public EventSink {
  public:
    DirectSession(const SensorService& service, int32_t channel, const std::vector<int32_t>& handles,
                  int32_t level, double duration_s, DirectRingReader& reader)
        : service_(service), channel_(channel), handles_(handles), level_(level),
          duration_ns_(static_cast<int64_t>(duration_s * 1e9)), reader_(reader) {}
    ~DirectSession() override { stop_reading(); }

    void on_events(std::span<const ::aidl::android::hardware::sensors::Event>, int64_t) override {}
    // Starts the sensors once only: a final tick, an earlier start or an earlier failure returns
    // at once. Each token is followed before the thread exists, so follow never overlaps poll. If
    // one sensor fails, those already started keep running until run_direct stops the whole
    // channel, and no thread is started.
    void on_tick(bool final) override {
        if (final || started_ || !error_.empty()) return;
        for (const int32_t handle : handles_) {
            int32_t token = 0;
            const Status s = call_status(
                service_.hal().configDirectReport(handle, channel_, ISensors::RateLevel(level_), &token),
                "configDirectReport");
            if (!s) {
                error_ = s.error().message + " (sensor " + std::to_string(handle) + ")";
                return;
            }
            reader_.follow(token, handle);
        }
        started_ = true;
        start_ns_ = boottime_ns();
        // Until stop_reading joins it, this thread is the reader's only user; the poll after the
        // loop takes records written after its last sleep.
        thread_ = std::thread([this] {
            while (!stop_.load(std::memory_order_relaxed)) {
                reader_.poll(boottime_ns());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            reader_.poll(boottime_ns());
        });
    }
    bool failed() const override {
        // With the default 10.0 s, this turns true once 10'000'000'000 ns of boot time have passed
        // since the start; before the first tick it stays false unless a start failed.
        return !error_.empty() || (started_ && boottime_ns() - start_ns_ >= duration_ns_);
    }

    // Joins the reading thread (after one last read); the reader is the caller's again.
    void stop_reading() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    const std::string& error() const { return error_; }

  private:
    const SensorService& service_;
    int32_t channel_;
    const std::vector<int32_t>& handles_;
    int32_t level_;
    int64_t duration_ns_;
    DirectRingReader& reader_;
    bool started_ = false;
    int64_t start_ns_ = 0;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void print_figures(std::FILE* out, Format format, const std::vector<DirectFigures>& figures) {
    if (format == Format::kJsonl) {
        for (const DirectFigures& f : figures) {
            std::fprintf(out,
                         "{\"handle\":%d,\"rate_hz\":%.3f,\"jitter_pct\":%.3f,\"torn\":%llu,"
                         "\"missed\":%llu}\n",
                         f.handle, f.rate_hz, f.jitter_pct, static_cast<unsigned long long>(f.torn),
                         static_cast<unsigned long long>(f.missed));
        }
        return;
    }
    std::fprintf(out, "%-8s %10s %11s %8s %8s %8s\n", "handle", "rate_hz", "jitter_pct", "records",
                 "torn", "missed");
    for (const DirectFigures& f : figures) {
        std::fprintf(out, "%-8d %10.3f %11.3f %8llu %8llu %8llu\n", f.handle, f.rate_hz,
                     f.jitter_pct, static_cast<unsigned long long>(f.records),
                     static_cast<unsigned long long>(f.torn),
                     static_cast<unsigned long long>(f.missed));
    }
}

}  // namespace

int run_direct(const Options& o, const SensorService& service, const std::vector<int32_t>& handles,
               std::FILE* out) {
    const int64_t period = kPeriods[o.direct_level];
    // The ring holds kRingSpanNs of records for every sensor, never fewer than 1024: three sensors
    // at 5'000'000 ns need 3 × 400 = 1200 records, while one at 20'000'000 ns needs 100, raised to
    // 1024.
    const size_t records = std::max<size_t>(
        1024, handles.size() * static_cast<size_t>(kRingSpanNs / period));
    std::optional<DirectMemory> memory = DirectMemory::make(records * kDirectRecordSize);
    if (!memory) return fail("cannot make the direct channel's shared memory");
    int32_t channel = 0;
    if (const Status s = call_status(service.hal().registerDirectChannel(memory->info(), &channel),
                                     "registerDirectChannel");
        !s) {
        return fail(s.error().message);
    }
    DirectRingReader reader(memory->base(), memory->bytes(), period);
    Status streamed;
    std::string error;
    {
        DirectSession session(service, channel, handles, o.direct_level,
                              o.duration_s.value_or(10.0), reader);
        streamed = run_stream(service, {}, std::nullopt, session);
        // Joined before error() and figures() are read, so the thread no longer touches the reader
        // or the error string.
        session.stop_reading();
        error = session.error();
    }
    // Stop every sensor of the channel, then give it back; a dead service answers at once.
    int32_t token = 0;
    (void)service.hal().configDirectReport(-1, channel, ISensors::RateLevel::STOP, &token);
    (void)service.hal().unregisterDirectChannel(channel);
    // Checked only after the channel is stopped and unregistered, so a failed start still gives
    // the channel back.
    if (!error.empty()) return fail(error);
    print_figures(out, o.format, reader.figures());
    std::fflush(out);
    // A stream that failed midway still prints the figures gathered until then, and exits with
    // status 1.
    return streamed ? 0 : fail(streamed.error().message + " (the figures above cover the time before)");
}

}  // namespace qelvo::sensorctl
