#include "hal/internal/profile_records.h"

#include <utility>

namespace qelvo {

using ::aidl::android::hardware::sensors::Event;
using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorStatus;
using ::aidl::android::hardware::sensors::SensorType;
using Payload = Event::EventPayload;
using ::aidl::android::hardware::sensors::AdditionalInfo;
using InfoType = AdditionalInfo::AdditionalInfoType;
using InfoPayload = AdditionalInfo::AdditionalInfoPayload;

namespace {

constexpr float kHeadingAccuracyUnknown = -1.0f;

void stamp(const profile::ProfileSensor& sensor, int64_t timestamp_ns, Event& out) {
    out.timestamp = timestamp_ns;
    out.sensorHandle = sensor.handle;
    out.sensorType = sensor.type;
}

}  // namespace

std::vector<SensorInfo> profile_catalogue(const profile::DeviceProfile& profile) {
    std::vector<SensorInfo> list;
    list.reserve(profile.sensors.size());
    for (const profile::ProfileSensor& s : profile.sensors) {
        SensorInfo info;
        info.sensorHandle = s.handle;
        info.name = s.name;
        info.vendor = s.vendor;
        info.version = s.version;
        info.type = s.type;
        info.typeAsString = s.type_string;
        info.maxRange = s.max_range;
        info.resolution = s.resolution;
        info.power = s.power_ma;
        info.minDelayUs = s.min_delay_us;
        info.fifoReservedEventCount = s.fifo_reserved;
        info.fifoMaxEventCount = s.fifo_max;
        info.requiredPermission = "";
        info.maxDelayUs = s.max_delay_us;
        // Data injection is part of the platform contract the profile is served under: every
        // sensor takes injected events, as in platform mode.
        info.flags = profile::sensor_flags(s) | SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION;
        list.push_back(std::move(info));
    }
    return list;
}

void fill_profile_event(const profile::ProfileSensor& sensor, const profile::SensorReading& reading,
                        int64_t timestamp_ns, Event& out) {
    const auto& v = reading.values;
    Payload payload;
    switch (sensor.type) {
        case SensorType::ACCELEROMETER:
        case SensorType::GYROSCOPE:
        case SensorType::MAGNETIC_FIELD:
        case SensorType::GRAVITY:
        case SensorType::LINEAR_ACCELERATION: {
            Payload::Vec3 vec;
            vec.x = v[0];
            vec.y = v[1];
            vec.z = v[2];
            vec.status = SensorStatus::ACCURACY_HIGH;
            payload.set<Payload::vec3>(vec);
            break;
        }
        case SensorType::ACCELEROMETER_UNCALIBRATED:
        case SensorType::GYROSCOPE_UNCALIBRATED:
        case SensorType::MAGNETIC_FIELD_UNCALIBRATED: {
            Payload::Uncal uncal;
            uncal.x = v[0];
            uncal.y = v[1];
            uncal.z = v[2];
            uncal.xBias = v[3];
            uncal.yBias = v[4];
            uncal.zBias = v[5];
            payload.set<Payload::uncal>(uncal);
            break;
        }
        case SensorType::ROTATION_VECTOR:
        case SensorType::GEOMAGNETIC_ROTATION_VECTOR: {
            Payload::Data data;  // values 5 to 15 stay 0
            for (size_t i = 0; i < 4; ++i) data.values[i] = v[i];
            data.values[4] = kHeadingAccuracyUnknown;
            payload.set<Payload::data>(data);
            break;
        }
        case SensorType::GAME_ROTATION_VECTOR: {
            Payload::Vec4 quat;
            quat.x = v[0];
            quat.y = v[1];
            quat.z = v[2];
            quat.w = v[3];
            payload.set<Payload::vec4>(quat);
            break;
        }
        default:
            payload.set<Payload::scalar>(v[0]);
            break;
    }
    stamp(sensor, timestamp_ns, out);
    out.payload = payload;
}

void fill_step_count(const profile::ProfileSensor& sensor, uint64_t count, int64_t timestamp_ns,
                     Event& out) {
    Payload payload;
    payload.set<Payload::stepCount>(static_cast<int64_t>(count));
    stamp(sensor, timestamp_ns, out);
    out.payload = payload;
}

void fill_additional_info(const profile::ProfileSensor& sensor, int64_t period_ns,
                          int64_t timestamp_ns, std::span<Event, kAdditionalInfoFrames> out) {
    InfoPayload::FloatValues temperature;
    temperature.values[0] = kInternalTemperatureC;
    InfoPayload::FloatValues sampling;
    sampling.values[0] = static_cast<float>(static_cast<double>(period_ns) / 1e9);
    sampling.values[1] = 0.0f;
    const struct {
        InfoType type;
        InfoPayload payload;
    } frames[kAdditionalInfoFrames] = {
        {InfoType::AINFO_BEGIN, {}},
        {InfoType::AINFO_INTERNAL_TEMPERATURE, InfoPayload::make<InfoPayload::dataFloat>(temperature)},
        {InfoType::AINFO_SAMPLING, InfoPayload::make<InfoPayload::dataFloat>(sampling)},
        {InfoType::AINFO_END, {}},
    };
    for (size_t k = 0; k < kAdditionalInfoFrames; ++k) {
        AdditionalInfo info;
        info.type = frames[k].type;
        info.serial = 0;  // the only frame of its type in this report
        info.payload = frames[k].payload;
        Payload payload;
        payload.set<Payload::additional>(info);
        out[k].timestamp = timestamp_ns;
        out[k].sensorHandle = sensor.handle;
        out[k].sensorType = SensorType::ADDITIONAL_INFO;
        out[k].payload = payload;
    }
}

}  // namespace qelvo
