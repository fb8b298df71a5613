#include "hal/internal/dynamic_sensors.h"

#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace qelvo {

DynamicSensors::DynamicSensors(const profile::DeviceProfile& profile)
    : profile_(profile),
      connected_(std::make_unique<std::atomic<bool>[]>(profile.sensors.size())) {
    for (size_t i = 0; i < profile.sensors.size(); ++i) {
        connected_[i].store(!profile.sensors[i].dynamic, std::memory_order_relaxed);
    }
}

std::optional<size_t> DynamicSensors::find(std::string_view name) const {
    int32_t handle = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), handle);
    const bool is_handle = ec == std::errc() && end == name.data() + name.size() && !name.empty();
    for (size_t i = 0; i < profile_.sensors.size(); ++i) {
        const profile::ProfileSensor& s = profile_.sensors[i];
        if (!s.dynamic) continue;
        if (s.name == name || (is_handle && s.handle == handle)) return i;
    }
    return std::nullopt;
}

bool DynamicSensors::set_connected(size_t i, bool connected) {
    return connected_[i].exchange(connected, std::memory_order_acq_rel) != connected;
}

void DynamicSensors::set_callback(std::shared_ptr<ISensorsCallback> callback) {
    MutexLock lock(callback_mutex_);
    callback_ = std::move(callback);
}

std::shared_ptr<DynamicSensors::ISensorsCallback> DynamicSensors::callback() const {
    MutexLock lock(callback_mutex_);
    return callback_;
}

void DynamicSensors::note_failure(const char* what) {
    if (failure_logged_.exchange(true)) return;
    std::fprintf(stderr, "qelvo-sensors-service: the framework's %s failed; its notices go on\n",
                 what);
}

void DynamicSensors::announce_connected(const SensorInfo& info) {
    const std::shared_ptr<ISensorsCallback> cb = callback();
    if (cb == nullptr) return;
    if (!cb->onDynamicSensorsConnected({info}).isOk()) note_failure("onDynamicSensorsConnected");
}

void DynamicSensors::announce_disconnected(int32_t handle) {
    const std::shared_ptr<ISensorsCallback> cb = callback();
    if (cb == nullptr) return;
    if (!cb->onDynamicSensorsDisconnected({handle}).isOk()) {
        note_failure("onDynamicSensorsDisconnected");
    }
}

void DynamicSensors::describe(nlohmann::json& out) const {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < profile_.sensors.size(); ++i) {
        const profile::ProfileSensor& s = profile_.sensors[i];
        if (!s.dynamic) continue;
        list.push_back({{"handle", s.handle}, {"name", s.name}, {"connected", listed(i)}});
    }
    out["dynamic"] = std::move(list);
}

}  // namespace qelvo
