// The control operations in profile mode: handles checked against the profile, periods kept per
// sensor (the sampler rebuilt for new rates here, off the pump), each activation's reporting
// state taken from the motion, flush refused for a one-shot sensor, and data injection.
#include <algorithm>
#include <array>
#include <new>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "hal/internal/profile_mode.h"
#include "hal/internal/profile_records.h"

namespace qelvo {

using ::aidl::android::hardware::sensors::SensorType;
using ::ndk::ScopedAStatus;
using profile::ReportingMode;

namespace {

ScopedAStatus illegal_argument() { return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT); }
ScopedAStatus illegal_state() { return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE); }
ScopedAStatus no_memory() { return ScopedAStatus::fromStatus(STATUS_NO_MEMORY); }

std::vector<EventFifos::Spec> fifo_specs(const profile::DeviceProfile& profile) {
    std::vector<EventFifos::Spec> specs;
    for (const profile::ProfileSensor& s : profile.sensors) {
        specs.push_back({static_cast<size_t>(std::max(s.fifo_max, 0)), s.wake_up, s.handle});
    }
    return specs;
}

}  // namespace

std::vector<ProfileMode::WakeUpSensor> ProfileMode::wake_up_sensors_of(
    const profile::DeviceProfile& profile) {
    std::vector<WakeUpSensor> list;
    for (const profile::ProfileSensor& s : profile.sensors) {
        if (s.wake_up) list.push_back({s.handle, s.type});
    }
    return list;
}

ProfileMode::ProfileMode(ModeParts parts)
    : outlet_(parts.outlet),
      motion_(parts.motion),
      clocks_(parts.clocks),
      profile_(std::move(parts.profile)),
      wake_up_sensors_(wake_up_sensors_of(*profile_)),
      schedule(*profile_),
      direct(profile_->sensors.size()),
      fifos(fifo_specs(*profile_)),
      dynamic_(*profile_),
      faults(profile_->sensors.size()) {
    MutexLock lock(outlet_.control_mutex);
    readings.resize(profile_->sensors.size());
    // The pump is not running yet: its source may be asked without it.
    sampler =
        std::make_unique<profile::ProfileSampler>(*profile_, motion_.source_seed(), rates_locked());
}

std::optional<size_t> ProfileMode::index_of(int32_t handle) const {
    const profile::ProfileSensor* s = profile_->find(handle);
    if (s == nullptr) return std::nullopt;
    const auto i = static_cast<size_t>(s - profile_->sensors.data());
    if (!dynamic_.listed(i)) return std::nullopt;
    return i;
}

std::vector<ProfileMode::SensorInfo> ProfileMode::catalogue() const {
    std::vector<SensorInfo> list = profile_catalogue(*profile_);
    // A disconnected dynamic sensor is not listed.
    std::erase_if(list, [&](const SensorInfo& e) { return !index_of(e.sensorHandle); });
    return list;
}

std::vector<double> ProfileMode::rates_locked() const {
    std::vector<double> rates(schedule.size());
    for (size_t i = 0; i < rates.size(); ++i) rates[i] = rate_of_locked(i);
    return rates;
}

double ProfileMode::rate_of_locked(size_t i) const {
    // A sensor that is off draws nothing: a part runs at the rate of its sensors that are on,
    // so a calibrated sensor's noise does not follow an idle twin's period.
    double rate = schedule.slot(i).enabled ? schedule.rate_hz(i) : 0.0;
    // A sensor on a direct channel draws at least at its level's nominal rate.
    const int64_t direct_period = DirectReports::period_of(direct.level_of(i));
    if (direct_period != 0) rate = std::max(rate, 1e9 / static_cast<double>(direct_period));
    return rate;
}

void ProfileMode::retune_locked(size_t i) {
    const double rate = rate_of_locked(i);
    sampler->set_rate(i, rate);
    if (spare != nullptr) spare->set_rate(i, rate);
}

void ProfileMode::rebuild_samplers_locked() {
    const std::vector<double> rates = rates_locked();
    auto next = std::make_unique<profile::ProfileSampler>(*profile_, sampler->seed(), rates);
    if (spare != nullptr) {
        spare = std::make_unique<profile::ProfileSampler>(*profile_, spare->seed(), rates);
    }
    sampler = std::move(next);
}

void ProfileMode::begin_spell_locked(size_t i, int64_t now_ns) {
    ProfileSchedule::Slot& slot = schedule.slot(i);
    const profile::ProfileSensor& s = schedule.sensor(i);
    const double t = t_of(now_ns);
    slot.last_stamp = 0;
    if (s.type == SensorType::STEP_COUNTER) {
        slot.spell_base = motion_.steps_by(t);
        slot.last_count = slot.counted;
    } else if (s.type == SensorType::STEP_DETECTOR) {
        slot.next_step = motion_.steps_by(t) + 1;
    } else if (s.reporting_mode == ReportingMode::one_shot) {
        slot.armed_t = t;
    }
}

void ProfileMode::end_spell_locked(size_t i, int64_t now_ns) {
    ProfileSchedule::Slot& slot = schedule.slot(i);
    if (!slot.enabled || schedule.sensor(i).type != SensorType::STEP_COUNTER) return;
    const uint64_t steps = motion_.steps_by(t_of(now_ns));
    slot.counted += steps >= slot.spell_base ? steps - slot.spell_base : 0;
}

ScopedAStatus ProfileMode::activate(int32_t handle, bool enabled) {
    const auto i = index_of(handle);
    if (!i) return illegal_argument();
    {
        MutexLock lock(outlet_.control_mutex);
        const int64_t now = clocks_.boottime_ns();
        const bool was = schedule.slot(*i).enabled;
        // Disconnected since the handle was checked: refused as unknown.
        if (!dynamic_.listed(*i)) return illegal_argument();
        if (enabled && !was) {
            if (profile_->sensors[*i].additional_info && !injection.injecting(outlet_)) {
                // Written before the first event of this activation: the pump writes that at
                // the first grid point at or after `now`, under this lock, later. Nothing
                // synthetic is written while data is injected.
                std::array<Event, kAdditionalInfoFrames> frame;
                fill_additional_info(profile_->sensors[*i], schedule.slot(*i).serve_ns, now,
                                     frame);
                (void)outlet_.write_batch_locked(frame.data(), frame.size());
            }
            schedule.enable(*i, now);
            begin_spell_locked(*i, now);
        } else if (!enabled) {
            // Nothing of it is written once this returns: what is held goes now or is dropped.
            deliver_locked(*i);
            if (fifos.held(*i) != 0 || fifos.markers(*i) != 0) fifos.discard(*i);
            end_spell_locked(*i, now);
            schedule.disable(*i);
        }
        if (was != enabled) {
            try {
                rebuild_samplers_locked();  // the part's rate follows what is on
            } catch (const std::bad_alloc&) {
                return no_memory();
            }
        }
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus ProfileMode::batch(int32_t handle, int64_t period_ns, int64_t latency_ns) {
    const auto i = index_of(handle);
    if (!i || period_ns < 0 || latency_ns < 0) return illegal_argument();
    {
        MutexLock lock(outlet_.control_mutex);
        // Held events stay held: a new latency only moves their delivery deadline.
        fifos.set_latency(*i, latency_ns);
        const int64_t before = schedule.slot(*i).period_ns;
        schedule.set_period(*i, period_ns, clocks_.boottime_ns());
        if (schedule.slot(*i).period_ns != before) {
            try {
                rebuild_samplers_locked();
            } catch (const std::bad_alloc&) {
                return no_memory();
            }
        }
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus ProfileMode::flush(int32_t handle) {
    const auto i = index_of(handle);
    if (!i) return illegal_argument();
    // A one-shot sensor has nothing to flush: refused, and no marker written.
    if (profile_->sensors[*i].reporting_mode == ReportingMode::one_shot) return illegal_argument();
    {
        MutexLock lock(outlet_.control_mutex);
        if (!schedule.slot(*i).enabled) return illegal_argument();
        if (fifos.held(*i) == 0 && fifos.markers(*i) == 0) {
            if (!outlet_.write_flush_marker_locked(handle, clocks_.boottime_ns)) return illegal_state();
            return ScopedAStatus::ok();
        }
        // The marker goes behind the held events; what the queue has no room for, the pump
        // writes later, marker last.
        fifos.add_marker(*i);
        deliver_locked(*i);
    }
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus ProfileMode::initialize(const FrameworkLink& link, PumpStarter& pump) {
    {
        MutexLock lock(outlet_.control_mutex);
        if (!outlet_.attach_locked(link.events)) return no_memory();
        if (!wake_lock_.attach(link.wake_lock)) return illegal_state();
        // From scratch: every sensor off (their steps counted), default periods, normal
        // operation.
        const int64_t now = clocks_.boottime_ns();
        for (size_t i = 0; i < schedule.size(); ++i) end_spell_locked(i, now);
        schedule.reset();
        fifos.reset();
        injection.clear(outlet_);
        try {
            rebuild_samplers_locked();
        } catch (const std::bad_alloc&) {
            return no_memory();
        }
        if (!pump.started()) {
            // Read before the thread starts: t counts from here from the pump's first pass.
            pump_start_ns = clocks_.boottime_ns();
            publish_pump_start(pump_start_ns);
        }
        if (!pump.start()) return illegal_state();
    }
    dynamic_.set_callback(link.callback);
    pump_wakeup.notify_all();
    return ScopedAStatus::ok();
}

ScopedAStatus ProfileMode::set_operation_mode(ISensors::OperationMode mode) {
    return injection.set_mode(mode, outlet_, pump_wakeup, [this] {
        outlet_.control_mutex.assert_held();  // set_mode resumes under the lock
        schedule.restart(clocks_.boottime_ns());
    });
}

ScopedAStatus ProfileMode::inject(const Event& event) {
    const auto i = index_of(event.sensorHandle);
    // Through the wake lock: an injected wake-up event holds it as a synthetic one does.
    return injection.inject(event, i && profile_->sensors[*i].type == event.sensorType, outlet_,
                            [this](const Event* events, size_t count) {
                                outlet_.control_mutex.assert_held();
                                return write_events_locked(events, count);
                            });
}

void ProfileMode::prepare_for_seed(uint32_t seed) {
    MutexLock lock(outlet_.control_mutex);
    if (sampler->seed() == seed) return;
    try {
        spare = std::make_unique<profile::ProfileSampler>(*profile_, seed, rates_locked());
    } catch (const std::bad_alloc&) {
        // The new source plays with the values of the seed it replaces.
    }
}

void ProfileMode::describe_active(nlohmann::json& out) const {
    nlohmann::json active = nlohmann::json::array();
    MutexLock lock(outlet_.control_mutex);
    for (size_t i = 0; i < schedule.size(); ++i) {
        if (!schedule.slot(i).enabled) continue;
        active.push_back(active_entry(schedule.sensor(i).handle, schedule.slot(i).period_ns,
                                      fifos.latency(i)));
    }
    out["active"] = std::move(active);
}

void ProfileMode::describe_state(nlohmann::json& out) const {
    describe_active(out);
    describe_fifos(out);
    wake_lock_.describe(out);
    describe_faults(out);
    describe_direct(out);
    dynamic_.describe(out);
}

}  // namespace qelvo
