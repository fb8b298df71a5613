/*
 * Holds the console's view of the sensor service under one mutex: the current service, its sensor
 * list, a per-handle choice of enabled state and rate, and the reason for the last disconnect.
 * Each control call checks the service and the handle under the lock, calls the HAL, and records a
 * choice only when the call succeeded. status_json and rate_text render that state as JSON and as
 * text.
 */
#include "tools/console/console_state.h"

#include <cmath>

namespace qelvo::console {

using client::json_float;
using client::json_string;
using client::SensorInfo;

void ConsoleState::connected(std::shared_ptr<const client::SensorService> service,
                             std::vector<SensorInfo> sensors) {
    MutexLock lock(mutex_);
    service_ = std::move(service);
    sensors_ = std::move(sensors);
    // try_emplace leaves existing entries alone, so choices made before a reconnect carry over for
    // handles that are still listed.
    for (const SensorInfo& s : sensors_) choices_.try_emplace(s.sensorHandle);
    reason_.clear();
}

void ConsoleState::disconnected(std::string reason) {
    MutexLock lock(mutex_);
    // The sensor list is kept, so status_json still lists the sensors while the state reads
    // absent.
    service_.reset();
    reason_ = std::move(reason);
}

std::shared_ptr<const client::SensorService> ConsoleState::service() const {
    MutexLock lock(mutex_);
    // Returns a copy of the shared pointer, so a caller keeps the service alive after a later
    // disconnect clears it.
    return service_;
}

std::vector<SensorInfo> ConsoleState::sensors() const {
    MutexLock lock(mutex_);
    return sensors_;
}

std::vector<int32_t> ConsoleState::enabled_handles() const {
    MutexLock lock(mutex_);
    std::vector<int32_t> out;
    for (const SensorInfo& s : sensors_) {
        const auto it = choices_.find(s.sensorHandle);
        // A listed handle with no choice counts as enabled.
        if (it == choices_.end() || it->second.enabled) out.push_back(s.sensorHandle);
    }
    return out;
}

std::string ConsoleState::rate_text() const {
    MutexLock lock(mutex_);
    std::string out;
    for (const auto& [handle, choice] : choices_) {
        // Only handles with a positive rate appear, as handle:rate pairs joined by commas.
        if (choice.rate_hz <= 0) continue;
        if (!out.empty()) out += ",";
        out += std::to_string(handle) + ":" + json_float(static_cast<float>(choice.rate_hz));
    }
    return out;
}

bool ConsoleState::listed_locked(int32_t handle) const {
    for (const SensorInfo& s : sensors_) {
        if (s.sensorHandle == handle) return true;
    }
    return false;
}

Status ConsoleState::set_enabled(int32_t handle, bool enabled) {
    MutexLock lock(mutex_);
    if (!service_) return Error{"no service"};
    if (!listed_locked(handle)) return Error{"no sensor with handle " + std::to_string(handle)};
    SensorChoice& choice = choices_[handle];
    // The stored rate passed rate_period_ns when it was set; for example, 50 Hz gives a 20,000,000
    // ns period.
    if (enabled && choice.rate_hz > 0) {
        // A rate asked while off takes effect before the sensor starts.
        const auto period = static_cast<int64_t>(1e9 / choice.rate_hz);
        Status batched = client::call_status(service_->hal().batch(handle, period, 0), "batch");
        if (!batched) return batched;
    }
    Status error = client::call_status(service_->hal().activate(handle, enabled), "activate");
    // The choice changes only after activate succeeds; a failed call leaves the recorded state as
    // it was.
    if (error) choice.enabled = enabled;
    return error;
}

std::optional<int64_t> rate_period_ns(double hz) {
    // These bounds keep the period at or above 10,000 ns. The lower bound is open, but a tiny rate
    // such as 1e-12 Hz gives 1e21 ns, which is past 2^63 and is refused below.
    if (!std::isfinite(hz) || hz <= 0 || hz > 100000) return std::nullopt;
    const double period = 1e9 / hz;
    // 2^63 is exact as a double; anything at or past it does not convert.
    if (!std::isfinite(period) || period >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(period);
}

Status ConsoleState::set_rate(int32_t handle, double hz) {
    MutexLock lock(mutex_);
    if (!service_) return Error{"no service"};
    if (!listed_locked(handle)) return Error{"no sensor with handle " + std::to_string(handle)};
    const std::optional<int64_t> period = rate_period_ns(hz);
    if (!period) return Error{"the rate must be in (0, 100000] Hz"};
    Status error = client::call_status(service_->hal().batch(handle, *period, 0), "batch");
    // The rate is recorded only after batch succeeds, whether or not the sensor is enabled, and
    // set_enabled reapplies it when the sensor starts.
    if (error) choices_[handle].rate_hz = hz;
    return error;
}

Status ConsoleState::flush(int32_t handle) {
    MutexLock lock(mutex_);
    if (!service_) return Error{"no service"};
    if (!listed_locked(handle)) return Error{"no sensor with handle " + std::to_string(handle)};
    return client::call_status(service_->hal().flush(handle), "flush");
}

std::string ConsoleState::status_json() const {
    MutexLock lock(mutex_);
    std::string out = "{\"state\":";
    out += service_ ? "\"connected\"" : "\"absent\"";
    out += ",\"message\":" + json_string(reason_) + ",\"sensors\":[";
    bool first = true;
    for (const SensorInfo& s : sensors_) {
        const auto it = choices_.find(s.sensorHandle);
        // A handle with no choice is rendered with a default SensorChoice rather than skipped.
        const SensorChoice choice = it == choices_.end() ? SensorChoice{} : it->second;
        if (!first) out += ",";
        first = false;
        out += "{\"handle\":" + std::to_string(s.sensorHandle) +
               ",\"type\":" + std::to_string(static_cast<int>(s.type)) +
               ",\"name\":" + json_string(s.name) +
               ",\"unit\":" + json_string(client::unit_of(s.type)) +
               ",\"minDelayUs\":" + std::to_string(s.minDelayUs) +
               ",\"maxDelayUs\":" + std::to_string(s.maxDelayUs) +
               ",\"enabled\":" + (choice.enabled ? "true" : "false") +
               ",\"rateHz\":" + json_float(static_cast<float>(choice.rate_hz)) + "}";
    }
    return out + "]}";
}

}  // namespace qelvo::console
