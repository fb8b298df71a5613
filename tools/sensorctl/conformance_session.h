// The conformance report's reading side: the framework's end of one initialize (an event queue
// of our own, read on demand) and small helpers over what it read. Shared by the report's checks
// (conformance.cpp) and a profile's (conformance_profile_run.cpp). One thread.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tools/client/framework_callback.h"
#include "tools/client/wake_lock_queue.h"
#include "tools/sensorctl/conformance.h"
#include "transport/event_queue_reader.h"

namespace qelvo::sensorctl::conformance {

using ::aidl::android::hardware::sensors::Event;
using ::aidl::android::hardware::sensors::SensorType;
using Payload = Event::EventPayload;
using namespace std::chrono_literals;

inline int64_t clock_ns(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The framework's side of one initialize: an event queue of our own, read on demand.
// Read times are taken on `clock`, the clock the checked mode stamps its events with.
class Session {
  public:
    static std::optional<Session> open(const ConformanceTarget& target, clockid_t clock) {
        auto reader = EventQueueReader::create(4096);
        auto wake_lock = WakeLockQueue::create(128);
        if (!reader || !wake_lock) return std::nullopt;
        Session s(target, clock, std::move(*reader), std::move(*wake_lock));
        if (!target.hal->initialize(s.reader_.descriptor(), s.wake_lock_.descriptor(), s.callback_)
                 .isOk()) {
            return std::nullopt;
        }
        return s;
    }

    // Reads what is written now, then goes on reading for `span` or until `done(all read so
    // far)`; returns what was read. A span of 0 takes exactly what was written before the call.
    // With `read_at`, appends for each event the clock reading right after it was read.
    std::vector<Event> read_for(std::chrono::milliseconds span,
                                const std::function<bool(const std::vector<Event>&)>& done = {},
                                std::vector<int64_t>* read_at = nullptr) {
        std::vector<Event> events;
        std::vector<Event> chunk(512);
        const auto end = std::chrono::steady_clock::now() + span;
        for (;;) {
            for (;;) {
                const auto got = reader_.read(chunk);
                if (!got || *got == 0) break;
                events.insert(events.end(), chunk.begin(), chunk.begin() + static_cast<long>(*got));
                (void)wake_lock_.acknowledge(
                    wake_up_count(std::span<const Event>(chunk.data(), *got), wake_up_));
                if (read_at != nullptr) read_at->resize(events.size(), clock_ns(clock_));
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= end || (done && done(events)) || (target_->dead && target_->dead())) break;
            reader_.wait_for_events(std::min<std::chrono::steady_clock::duration>(20ms, end - now));
        }
        return events;
    }
    void drain() { (void)read_for(0ms); }
    // From now on, the events of these handles are acknowledged through the wake-lock queue as
    // they are read, as the framework does for its wake-up sensors; empty: none.
    void acknowledge(std::vector<int32_t> wake_up) { wake_up_ = std::move(wake_up); }
    // The callback this session's initialize handed over: the service's dynamic-sensor notices.
    FrameworkCallback& callback() { return *callback_; }
    void drain_for(std::chrono::milliseconds span) { (void)read_for(span); }

  private:
    Session(const ConformanceTarget& target, clockid_t clock, EventQueueReader reader,
            WakeLockQueue wake_lock)
        : target_(&target),
          clock_(clock),
          reader_(std::move(reader)),
          wake_lock_(std::move(wake_lock)) {}

    const ConformanceTarget* target_;
    clockid_t clock_;
    EventQueueReader reader_;
    WakeLockQueue wake_lock_;
    std::vector<int32_t> wake_up_;
    std::shared_ptr<FrameworkCallback> callback_ = ::ndk::SharedRefBase::make<FrameworkCallback>();
};

inline bool is_marker(const Event& e, int32_t handle) {
    return e.sensorType == SensorType::META_DATA && e.sensorHandle == handle &&
           e.payload.getTag() == Payload::meta;
}
inline bool has_marker(const std::vector<Event>& events, int32_t handle) {
    return std::any_of(events.begin(), events.end(),
                       [&](const Event& e) { return is_marker(e, handle); });
}
// A sensor's sample: neither a flush marker nor an additional-info frame.
inline bool is_sample(const Event& e) {
    return e.sensorType != SensorType::META_DATA && e.sensorType != SensorType::ADDITIONAL_INFO;
}
inline size_t samples_of(const std::vector<Event>& events, int32_t handle) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
        return e.sensorHandle == handle && is_sample(e);
    }));
}

}  // namespace qelvo::sensorctl::conformance
