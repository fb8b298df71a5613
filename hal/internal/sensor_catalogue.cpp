/*
 * Builds the announced sensor list from the kSensors table and answers per-handle limits from the
 * same table via find_sensor, so the list and the schedule's limits agree. Every entry shares a
 * 200 ms maximum delay and a 512-event FIFO with none reserved; on-change mode is the only flag
 * set per sensor.
 */
#include "hal/internal/sensor_catalogue.h"

#include "engine/sensor_table.h"
#include "hal/internal/sensor_info.h"

namespace qelvo {

using aidl::android::hardware::sensors::SensorInfo;

namespace {

constexpr int32_t kOnChange = SensorInfo::SENSOR_FLAG_BITS_ON_CHANGE_MODE;

// Only on-change mode comes from the table; the other flag bits stay 0 here.
int32_t flags_of(const SensorSpec& s) { return s.on_change ? kOnChange : 0; }

// One maximum delay for every sensor, used both in the list and in sensor_limits: 200000 us is 200
// ms.
constexpr int32_t kMaxDelayUs = 200000;

}  // namespace

std::vector<SensorInfo> injection_sensor_catalogue() {
    std::vector<SensorInfo> list = sensor_catalogue();
    // Sets the bit on each entry of a freshly built list, so sensor_catalogue() itself stays
    // without it.
    for (SensorInfo& info : list) info.flags |= SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION;
    return list;
}

std::optional<SensorLimits> sensor_limits(int32_t handle) {
    const SensorSpec* e = find_sensor(handle);
    if (e == nullptr) return std::nullopt;
    // Microseconds become nanoseconds in int64: a min delay of 10000 us gives 10'000'000 ns.
    return SensorLimits{e->type, int64_t{e->min_delay_us} * 1000, int64_t{kMaxDelayUs} * 1000,
                        e->on_change, e->resolution};
}

std::vector<SensorInfo> sensor_catalogue() {
    std::vector<SensorInfo> list;
    list.reserve(kSensors.size());
    for (const SensorSpec& e : kSensors) {
        list.push_back(sensor_info({.handle = e.handle,
                                    .name = e.name,
                                    .vendor = e.vendor,
                                    .version = 1,
                                    .type = e.type,
                                    .type_string = e.type_string,
                                    .max_range = e.max_range,
                                    .resolution = e.resolution,
                                    .power_ma = e.power,
                                    .min_delay_us = e.min_delay_us,
                                    .max_delay_us = kMaxDelayUs,
                                    .fifo_reserved = 0,
                                    .fifo_max = 512,
                                    .flags = flags_of(e)}));
    }
    return list;
}

}  // namespace qelvo
