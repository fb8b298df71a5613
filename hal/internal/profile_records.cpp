/*
 * Turns a device profile into the records the platform reads. profile_catalogue maps each profile
 * sensor to a SensorInfo through sensor_info. The fill functions write one sensor's Event, or a
 * four-frame additional-info report, in place into storage the caller owns. fill_profile_event and
 * fill_step_count share stamp(), so their events carry the sensor's handle, type and the given
 * timestamp. fill_additional_info sets those fields itself because its events are typed
 * ADDITIONAL_INFO. Nothing is kept between calls.
 */
#include "hal/internal/profile_records.h"

#include "hal/internal/sensor_info.h"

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

// Written to values[4] of a rotation vector's data payload, the slot read as heading accuracy; a
// negative value gives no estimate.
constexpr float kHeadingAccuracyUnknown = -1.0f;

// Sets the header fields each sensor-typed event shares and leaves out.payload alone, which each
// caller assigns right after.
void stamp(const profile::ProfileSensor& sensor, int64_t timestamp_ns, Event& out) {
    out.timestamp = timestamp_ns;
    out.sensorHandle = sensor.handle;
    out.sensorType = sensor.type;
}

}  // namespace

// Reserving once keeps push_back from reallocating. Entries follow profile.sensors order, the same
// order ProfileSchedule indexes its slots by, so entry i and slot i are the same sensor.
std::vector<SensorInfo> profile_catalogue(const profile::DeviceProfile& profile) {
    std::vector<SensorInfo> list;
    list.reserve(profile.sensors.size());
    for (const profile::ProfileSensor& s : profile.sensors) {
        // Data injection is part of the platform contract the profile is served under: every
        // sensor takes injected events, as in platform mode.
        list.push_back(sensor_info(
            {.handle = s.handle,
             .name = s.name,
             .vendor = s.vendor,
             .version = s.version,
             .type = s.type,
             .type_string = s.type_string,
             .max_range = s.max_range,
             .resolution = s.resolution,
             .power_ma = s.power_ma,
             .min_delay_us = s.min_delay_us,
             .max_delay_us = s.max_delay_us,
             .fifo_reserved = s.fifo_reserved,
             .fifo_max = s.fifo_max,
             .flags = profile::sensor_flags(s) | SensorInfo::SENSOR_FLAG_BITS_DATA_INJECTION}));
    }
    return list;
}

// Chooses the payload member by sensor.type and copies reading.values by position, reading up to
// six of them. The payload is built in a local and assigned to out last, after stamp.
void fill_profile_event(const profile::ProfileSensor& sensor, const profile::SensorReading& reading,
                        int64_t timestamp_ns, Event& out) {
    const auto& v = reading.values;
    Payload payload;
    switch (sensor.type) {
        // Status is always ACCURACY_HIGH here, whatever the reading holds.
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
        // Values 0 to 2 are the axes and 3 to 5 their biases: a reading {0.1, 9.8, 0.2, 0.01,
        // 0.02, 0.03} gives x 0.1 and xBias 0.01.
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
        // Uses the generic data member rather than vec4 so a fifth value, the heading accuracy,
        // fits after x, y, z, w.
        case SensorType::ROTATION_VECTOR:
        case SensorType::GEOMAGNETIC_ROTATION_VECTOR: {
            Payload::Data data;  // values 5 to 15 stay 0
            // The first four values map to x, y, z, w in that order.
            for (size_t i = 0; i < 4; ++i) data.values[i] = v[i];
            data.values[4] = kHeadingAccuracyUnknown;
            payload.set<Payload::data>(data);
            break;
        }
        // No heading accuracy goes with this type, so the quaternion fits vec4.
        case SensorType::GAME_ROTATION_VECTOR: {
            Payload::Vec4 quat;
            quat.x = v[0];
            quat.y = v[1];
            quat.z = v[2];
            quat.w = v[3];
            payload.set<Payload::vec4>(quat);
            break;
        }
        // Any type not listed above sends only v[0] as a float scalar. A step counter routed here
        // would therefore lose its stepCount member, which is why it goes through fill_step_count.
        default:
            payload.set<Payload::scalar>(v[0]);
            break;
    }
    stamp(sensor, timestamp_ns, out);
    out.payload = payload;
}

// Same header as any sensor event via stamp; only the payload member differs.
void fill_step_count(const profile::ProfileSensor& sensor, uint64_t count, int64_t timestamp_ns,
                     Event& out) {
    Payload payload;
    // The unsigned count is converted to the signed stepCount member; counts beyond INT64_MAX do
    // not fit it.
    payload.set<Payload::stepCount>(static_cast<int64_t>(count));
    stamp(sensor, timestamp_ns, out);
    out.payload = payload;
}

// Builds the four frames in a local table, then writes one Event per row into out in table order.
// The span's fixed extent means out holds exactly kAdditionalInfoFrames events.
void fill_additional_info(const profile::ProfileSensor& sensor, int64_t period_ns,
                          int64_t timestamp_ns, std::span<Event, kAdditionalInfoFrames> out) {
    InfoPayload::FloatValues temperature;
    temperature.values[0] = kInternalTemperatureC;
    InfoPayload::FloatValues sampling;
    // Nanoseconds to seconds: a 20'000'000 ns period gives 0.02. The division is done in double
    // and narrowed to float only at the end.
    sampling.values[0] = static_cast<float>(static_cast<double>(period_ns) / 1e9);
    sampling.values[1] = 0.0f;
    // BEGIN and END carry an empty payload. The row order is the order the frames go out, so BEGIN
    // must stay first and END last.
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
        // The type is ADDITIONAL_INFO, not the sensor's own, so stamp() is not used here; the
        // handle still names the sensor the report is about.
        out[k].sensorType = SensorType::ADDITIONAL_INFO;
        out[k].payload = payload;
    }
}

}  // namespace qelvo
