#include "hal/internal/sensor_catalogue.h"

#include "engine/sensor_table.h"

#include <iterator>
#include <utility>

namespace qelvo {

using aidl::android::hardware::sensors::SensorInfo;

namespace {

constexpr int32_t kOnChange = SensorInfo::SENSOR_FLAG_BITS_ON_CHANGE_MODE;

int32_t flags_of(const SensorSpec& s) { return s.on_change ? kOnChange : 0; }

constexpr int32_t kMaxDelayUs = 200000;

}  // namespace

std::vector<SensorInfo> injection_sensor_catalogue() {
    std::vector<SensorInfo> list = sensor_catalogue();
    for (SensorInfo& info : list) info.flags |= SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION;
    return list;
}

std::optional<SensorLimits> sensor_limits(int32_t handle) {
    const SensorSpec* e = find_sensor(handle);
    if (e == nullptr) return std::nullopt;
    return SensorLimits{e->type, int64_t{e->min_delay_us} * 1000, int64_t{kMaxDelayUs} * 1000,
                        e->on_change, e->resolution};
}

std::vector<SensorInfo> sensor_catalogue() {
    std::vector<SensorInfo> list;
    list.reserve(kSensors.size());
    for (const SensorSpec& e : kSensors) {
        SensorInfo info;
        info.sensorHandle = e.handle;
        info.name = e.name;
        info.vendor = e.vendor;
        info.version = 1;
        info.type = e.type;
        info.typeAsString = e.type_string;
        info.maxRange = e.max_range;
        info.resolution = e.resolution;
        info.power = e.power;
        info.minDelayUs = e.min_delay_us;
        info.fifoReservedEventCount = 0;
        info.fifoMaxEventCount = 512;
        info.requiredPermission = "";
        info.maxDelayUs = kMaxDelayUs;
        info.flags = flags_of(e);
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace qelvo
