/*
 * Stands between a caller and an in-process platform-mode QelvoSensors: initialize gives the inner
 * service a private queue, and relay_locked drains it, applies the chosen Fault's changes to each
 * event and writes the result to the caller's queue. Relay passes run every millisecond on the
 * relay thread and also inside activate, flush and injectSensorData, so what the inner service
 * wrote before such a call returned is relayed before it returns. All relay state sits behind
 * mutex_. Until initialize has run there is no queue to read or write, so passes do nothing.
 */
#include "regressed_sensors.h"

#include <algorithm>

#include "engine/device_params.h"
#include "hal/boottime_clock.h"
#include "hal/hal_mode.h"

namespace qelvo::testing {

using ::aidl::android::hardware::sensors::SensorType;
using ::ndk::ScopedAStatus;
using Payload = ::aidl::android::hardware::sensors::Event::EventPayload;
using namespace std::chrono_literals;

namespace {

// The period kFixedCycleRate puts in place of every non-negative one batch receives, whatever was
// asked.
constexpr int64_t kFixedCycleNs = 20'000'000;

// The rate the timing faults serve, as a fraction of the rate asked.
double rate_factor(Fault fault) {
    // batch divides the period by this, so 20 ms becomes 23,529,411 ns under kRate85 and 8,695,652
    // ns under kRate230; 1.0 leaves it as it is.
    switch (fault) {
        case Fault::kRate85:
            return 0.85;
        case Fault::kRate95:
            return 0.95;
        case Fault::kRate230:
            return 2.3;
        default:
            return 1.0;
    }
}

bool refused(const ScopedAStatus& status) {
    // Only an illegal-argument refusal counts here; the faults that answer ok pass any other
    // failure on unchanged.
    return status.getExceptionCode() == EX_ILLEGAL_ARGUMENT;
}

}  // namespace

RegressedSensors::RegressedSensors(Fault fault)
    : fault_(fault),
      inner_(
          ::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(5489), HalMode::kPlatform)) {
    std::vector<SensorInfo> list;
    (void)inner_->getSensorsList(&list);
    // Filled before the relay thread starts and never written again, which is why catalogue_ needs
    // no lock.
    for (const SensorInfo& s : list) catalogue_[s.sensorHandle] = s;
    relay_ = std::thread([this] {
        // mutex_ is held for one pass only and the sleep is outside it, so API calls can take the
        // lock between passes.
        while (!stop_.load()) {
            {
                MutexLock lock(mutex_);
                relay_locked();
            }
            std::this_thread::sleep_for(1ms);  // a poll: the double's pace, not a test's wait
        }
    });
}

RegressedSensors::~RegressedSensors() {
    // With stop_ set first, the loop ends after at most one more pass; the thread uses this
    // object, so it must be joined before any member is destroyed.
    stop_.store(true);
    relay_.join();
}

void RegressedSensors::write_locked(const std::vector<Event>& events) {
    // Before initialize, or with an invalid caller queue, events are dropped; a failed write drops
    // the batch with no retry and no wake.
    if (events.empty() || outer_ == nullptr || !outer_->isValid()) return;
    if (!outer_->write(events.data(), events.size())) return;
    if (auto* flag = outer_->getEventFlag()) flag->wake(1);
}

bool RegressedSensors::retime_locked(Event& e) {
    if (e.sensorType == SensorType::META_DATA) return true;
    const int32_t h = e.sensorHandle;
    // Drops samples until 400 ms plus three periods after activation, with the period clamped to
    // the sensor's delay range: at 20 ms the first sample passes 460 ms in. It applies only to a
    // handle that is both catalogued and batched.
    if (fault_ == Fault::kLateFirstEvent && catalogue_.count(h) != 0 && periods_.count(h) != 0) {
        const SensorInfo& s = catalogue_[h];
        const int64_t period =
            std::clamp(periods_[h], int64_t{s.minDelayUs} * 1000, int64_t{s.maxDelayUs} * 1000);
        return e.timestamp >= activated_ns_[h] + 400'000'000 + 3 * period;
    }
    if (fault_ == Fault::kJitter4) {
        // last_ keeps each handle's previous raw stamp and a sample count; samples counted 1, 3,
        // 5… are pushed back by a 25th of the raw interval, which is 4 %, so raw stamps 0 and 20
        // ms come out as 0 and 20.8 ms.
        auto [it, first] = last_.try_emplace(h, e.timestamp, 0);
        const int64_t raw = e.timestamp;
        if (!first && it->second.second % 2 == 1) e.timestamp += (raw - it->second.first) / 25;
        it->second = {raw, it->second.second + 1};
    }
    return true;
}

void RegressedSensors::relay_locked() {
    const auto now = Clock::now();
    // Late deactivations that have fallen due run first, so the inner sensor is off before this
    // pass reads its queue.
    for (auto it = pending_off_.begin(); it != pending_off_.end();) {
        if (it->second > now) {
            ++it;
            continue;
        }
        (void)inner_->activate(it->first, false);
        it = pending_off_.erase(it);
    }
    std::vector<Event> read;
    if (inner_queue_) {
        std::vector<Event> chunk(256);
        for (;;) {
            // Reads 256 events at a time until a read fails or comes back empty, so one pass
            // empties the queue.
            const auto got = inner_queue_->read(chunk);
            if (!got || *got == 0) break;
            read.insert(read.end(), chunk.begin(), chunk.begin() + static_cast<long>(*got));
        }
    }
    std::vector<Event> out;
    for (Event& e : read) {
        const bool sample = e.sensorType != SensorType::META_DATA;
        if (!retime_locked(e)) continue;
        // Delayed events skip the other routes. Every event gets the same delay, so held_ stays
        // ordered by due time and the release loop below can stop at the first one not yet due.
        if (fault_ == Fault::kLateWrites || fault_ == Fault::kSlowDelivery) {
            held_.emplace_back(now + (fault_ == Fault::kSlowDelivery ? 200ms : 40ms), e);
        } else if (fault_ == Fault::kReplaysDisabledWindow && sample &&
                   enabled_.count(e.sensorHandle) == 0) {
            // Samples of a handle the caller has switched off, while the inner service still sends
            // them, wait here for that handle's next activate(true); metadata still goes out.
            replay_[e.sensorHandle].push_back(e);
        } else {
            out.push_back(e);
            if (fault_ == Fault::kLightRepeats && e.sensorType == SensorType::LIGHT) {
                out.push_back(e);
                // One nanosecond later, so the copy carries a timestamp of its own.
                out.back().timestamp += 1;
            }
        }
    }
    while (!held_.empty() && held_.front().first <= now) {
        out.push_back(held_.front().second);
        held_.pop_front();
    }
    write_locked(out);
}

ScopedAStatus RegressedSensors::activate(int32_t handle, bool enabled) {
    const bool late = fault_ == Fault::kLateDeactivation || fault_ == Fault::kReplaysDisabledWindow;
    // Only handles 1 to 8 are switched off late; other handles, and every call outside these two
    // faults, reach the inner service at once.
    if (late && !enabled && handle >= 1 && handle <= 8) {
        MutexLock lock(mutex_);
        enabled_.erase(handle);
        // The call answers ok before the inner sensor stops; a repeated disable pushes the
        // deadline later.
        pending_off_[handle] = Clock::now() + 30ms;
        return ScopedAStatus::ok();
    }
    if (late && enabled) {
        MutexLock lock(mutex_);
        pending_off_.erase(handle);
        // This pass runs before the handle is back in enabled_, so under kReplaysDisabledWindow
        // its events still in the inner queue join replay_, and the whole backlog is then written
        // in order.
        relay_locked();
        write_locked(replay_[handle]);
        replay_.erase(handle);
    }
    if (enabled) {
        // Counted as enabled before the first event can come.
        MutexLock lock(mutex_);
        enabled_.insert(handle);
        // activated_ns_ is the start kLateFirstEvent measures from; clearing last_ restarts
        // kJitter4's count for the new session.
        activated_ns_[handle] = boottime_now_ns();
        last_.erase(handle);
    }
    // Called without mutex_, so the relay thread may run a pass while the inner service acts.
    ScopedAStatus status = inner_->activate(handle, enabled);
    {
        MutexLock lock(mutex_);
        // A failed enable is rolled back, so enabled_ holds only handles the inner service
        // accepted.
        if (!enabled || !status.isOk()) enabled_.erase(handle);
        relay_locked();  // what the inner service wrote before it returned
    }
    if (fault_ == Fault::kAcceptsUnknownActivate && refused(status)) return ScopedAStatus::ok();
    // The reply held up, as a busy machine would: what is measured, not a wait.
    if (fault_ == Fault::kSlowReply) std::this_thread::sleep_for(60ms);
    return status;
}

ScopedAStatus RegressedSensors::batch(int32_t handle, int64_t period_ns, int64_t latency_ns) {
    // Negative periods pass through so the inner service can still refuse them; rate_factor is 1.0
    // under this fault, so the next step leaves the 20 ms alone.
    if (fault_ == Fault::kFixedCycleRate && period_ns >= 0) period_ns = kFixedCycleNs;
    if (rate_factor(fault_) != 1.0 && period_ns > 0) {
        period_ns = static_cast<int64_t>(static_cast<double>(period_ns) / rate_factor(fault_));
    }
    ScopedAStatus status = inner_->batch(handle, period_ns, latency_ns);
    if (status.isOk()) {
        MutexLock lock(mutex_);
        // Holds the period actually sent, after any change, and only once the inner service took
        // it; kLateFirstEvent and kInitializeKeepsEnabled read it.
        periods_[handle] = period_ns;
    }
    if (fault_ == Fault::kAcceptsInvalidBatch && refused(status)) return ScopedAStatus::ok();
    return status;
}

ScopedAStatus RegressedSensors::configDirectReport(int32_t handle, int32_t channel, RateLevel rate,
                                                   int32_t* out) {
    return inner_->configDirectReport(handle, channel, rate, out);
}

ScopedAStatus RegressedSensors::flush(int32_t handle) {
    ScopedAStatus status = inner_->flush(handle);
    // The relay pass after the inner flush puts its completion marker, if one was written, on the
    // caller's queue before flush returns.
    MutexLock lock(mutex_);
    relay_locked();
    if (!refused(status)) return status;
    if (fault_ == Fault::kFlushRefusalAnswersOk) return ScopedAStatus::ok();
    if (fault_ == Fault::kFlushMarkerForAnyHandle) {
        Event marker;
        marker.sensorHandle = handle;
        marker.sensorType = SensorType::META_DATA;
        // The marker goes straight to the caller's queue, bypassing the relay, even for a handle
        // the inner service refused.
        marker.payload.set<Payload::meta>(
            Payload::MetaData{Payload::MetaData::MetaDataEventType::META_DATA_FLUSH_COMPLETE});
        write_locked({marker});
        return ScopedAStatus::ok();
    }
    return status;
}

ScopedAStatus RegressedSensors::getSensorsList(std::vector<SensorInfo>* out) {
    ScopedAStatus status = inner_->getSensorsList(out);
    if (fault_ == Fault::kNoInjection && out != nullptr) {
        // Clears the flag on every entry; the inner status is returned as it was.
        for (SensorInfo& s : *out) s.flags &= ~SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION;
    }
    return status;
}

ScopedAStatus RegressedSensors::initialize(
    const EventQueueDescriptor& events, const WakeLockQueueDescriptor& wake_lock,
    const std::shared_ptr<::aidl::android::hardware::sensors::ISensorsCallback>& callback) {
    MutexLock lock(mutex_);
    // If the private queue cannot be made, nothing is replaced and the earlier session's queues
    // stay in place.
    auto inner_queue = EventQueueReader::create(4096);
    if (!inner_queue) return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
    outer_ = std::make_unique<QelvoSensors::EventQueue>(events, true);
    ScopedAStatus status = inner_->initialize(inner_queue->descriptor(), wake_lock, callback);
    // Installed whether or not the inner initialize succeeded; the held, replayed and pending
    // state of any earlier session is dropped after it.
    inner_queue_ = std::move(inner_queue);
    pending_off_.clear();
    replay_.clear();
    held_.clear();
    if (fault_ == Fault::kInitializeKeepsEnabled) {
        for (const int32_t h : enabled_) {
            (void)inner_->batch(h, periods_[h], 0);
            (void)inner_->activate(h, true);
        }
    } else {
        enabled_.clear();
    }
    return status;
}

ScopedAStatus RegressedSensors::injectSensorData(const Event& event) {
    if (fault_ == Fault::kNoInjection) {
        // Refused before the inner service is reached, to match the flag that getSensorsList
        // clears.
        return ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
    }
    ScopedAStatus status = inner_->injectSensorData(event);
    MutexLock lock(mutex_);
    relay_locked();
    return status;
}

ScopedAStatus RegressedSensors::registerDirectChannel(const SharedMemInfo& mem, int32_t* out) {
    // Passed straight through; no fault applies to direct channels.
    return inner_->registerDirectChannel(mem, out);
}

ScopedAStatus RegressedSensors::setOperationMode(OperationMode mode) {
    return inner_->setOperationMode(mode);
}

ScopedAStatus RegressedSensors::unregisterDirectChannel(int32_t channel) {
    return inner_->unregisterDirectChannel(channel);
}

}  // namespace qelvo::testing
