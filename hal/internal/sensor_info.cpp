/*
 * Copies a SensorDescription field by field into a SensorInfo. Each string_view is turned into an
 * owned std::string, so the entry does not depend on the description's storage; those copies are
 * where std::bad_alloc can come from.
 */
#include "hal/internal/sensor_info.h"

#include <string>

namespace qelvo {

using ::aidl::android::hardware::sensors::SensorInfo;

SensorInfo sensor_info(const SensorDescription& d) {
    SensorInfo info;
    info.sensorHandle = d.handle;
    info.name = std::string(d.name);
    info.vendor = std::string(d.vendor);
    info.version = d.version;
    info.type = d.type;
    info.typeAsString = std::string(d.type_string);
    info.maxRange = d.max_range;
    info.resolution = d.resolution;
    info.power = d.power_ma;
    info.minDelayUs = d.min_delay_us;
    info.fifoReservedEventCount = d.fifo_reserved;
    info.fifoMaxEventCount = d.fifo_max;
    info.requiredPermission = "";
    info.maxDelayUs = d.max_delay_us;
    info.flags = d.flags;
    return info;
}

}  // namespace qelvo
