// Direct report channels in profile mode: the operations (registering a ring, starting and
// stopping a sensor's reports on it, unregistering) and the pump's writing of due records.
// The sampler is rebuilt by an operation when a sensor's direct level changes its rate, never
// by the pump; the pump writes without allocating.
#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "hal/internal/profile_mode.h"

namespace qelvo {

using ::ndk::ScopedAStatus;

namespace {

ScopedAStatus illegal_argument() { return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT); }

}  // namespace

ScopedAStatus ProfileMode::register_direct_channel(const ISensors::SharedMemInfo& mem,
                                                   int32_t* channel) {
    if (channel == nullptr) return ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
    ScopedAStatus status;
    std::optional<DirectRing> ring = DirectRing::open(mem, &status);
    if (!ring) return status;
    MutexLock lock(outlet_.control_mutex);
    try {
        const auto handle = direct.add(std::move(*ring));
        if (!handle) return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);  // every slot taken
        *channel = *handle;
    } catch (const std::bad_alloc&) {
        return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
    }
    return ScopedAStatus::ok();
}

ScopedAStatus ProfileMode::config_direct_report(int32_t sensor, int32_t channel,
                                                ISensors::RateLevel rate, int32_t* token) {
    if (token == nullptr) return ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
    const auto level = static_cast<int32_t>(rate);
    if (level < 0 || level > static_cast<int32_t>(ISensors::RateLevel::VERY_FAST)) {
        return illegal_argument();
    }
    const std::optional<size_t> i = sensor == -1 ? std::nullopt : index_of(sensor);
    if (sensor != -1 && !i) return illegal_argument();
    if (level != 0) {
        // Started only at a level the profile offers for this sensor on a memory-file channel.
        if (!i) return illegal_argument();
        const profile::ProfileSensor& s = profile_->sensors[*i];
        if ((s.direct_channels & profile::kDirectChannelAshmem) == 0 ||
            level > static_cast<int32_t>(s.direct_rate)) {
            return illegal_argument();
        }
    }
    {
        MutexLock lock(outlet_.control_mutex);
        if (!direct.has(channel)) return illegal_argument();
        const auto before = i ? direct.level_of(*i) : -1;
        if (level == 0) {
            direct.stop(channel, i);
            *token = 0;
        } else {
            *token = direct.start(channel, *i, level, clocks_.boottime_ns());
        }
        if (!i || direct.level_of(*i) != before) {
            try {
                rebuild_samplers_locked();  // the part's noise follows its fastest level
            } catch (const std::bad_alloc&) {
                return ScopedAStatus::fromStatus(STATUS_NO_MEMORY);
            }
        }
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus ProfileMode::unregister_direct_channel(int32_t channel) {
    MutexLock lock(outlet_.control_mutex);
    // An unknown channel is no error: there is nothing left to stop.
    if (!direct.remove(channel)) return ScopedAStatus::ok();
    try {
        rebuild_samplers_locked();
    } catch (const std::bad_alloc&) {
        // The sampler keeps the channel's rates: values stay valid, their noise a little wide.
    }
    return ScopedAStatus::ok();
}

void ProfileMode::describe_direct(nlohmann::json& out) const {
    MutexLock lock(outlet_.control_mutex);
    direct.describe(out, profile_->sensors);
}

void ProfileMode::serve_direct_locked(int64_t deadline_ns) {
    const double t = t_of(deadline_ns);
    const MotionSample motion = motion_.sample(t);
    const Surroundings around = motion_.surroundings(t);
    // Only the sensors written at this deadline: their values are those of a full pass.
    sampler->sample(motion, t, around, readings, direct.due_sensors(deadline_ns));
    // Read under control_mutex, held for the whole serve: the writer below runs inside it.
    const std::span<const profile::SensorReading> values(readings);
    direct.serve(deadline_ns, [&](DirectRing& ring, size_t i, const DirectReports::Report& r) {
        const profile::SensorReading& reading = values[i];
        DirectRecord record{};
        record.size = static_cast<int32_t>(kDirectRecordSize);
        record.report_token = r.token;
        record.sensor_type = static_cast<int32_t>(profile_->sensors[i].type);
        record.timestamp = deadline_ns;
        std::copy_n(reading.values.begin(), std::min<size_t>(reading.count, 16), record.data);
        ring.write(record);
    });
}

}  // namespace qelvo
