// One sensor sample or meta event.
//
// Event is the element of the event queue: its bytes in memory are the wire format shared with
// the framework's reader, so the layout is fixed and checked below. 96 bytes, aligned to 8:
// timestamp at 0, sensorHandle at 8, sensorType at 12, payload tag at 16 (17..23 padding),
// payload value area (72 bytes) at 24.
//
// Writers fill the value area with EventPayload::set/make: the first 16 bytes start from the
// zeroed `vec3` default and the chosen member is written over them, so any of those bytes that
// the member does not cover (its own padding included) reads 0. Bytes from 40 on that the member
// does not cover carry no meaning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <android/binder_parcel.h>

#include "android/hardware/sensors/AdditionalInfo.h"
#include "android/hardware/sensors/DynamicSensorInfo.h"
#include "android/hardware/sensors/SensorStatus.h"
#include "android/hardware/sensors/SensorType.h"

namespace aidl::android::hardware::sensors {

class Event {
  public:
    static constexpr const char* descriptor = "android.hardware.sensors.Event";

    class EventPayload {
      public:
        static constexpr const char* descriptor = "android.hardware.sensors.Event.EventPayload";

        class Vec3 {
          public:
            float x = 0.0f;
            float y = 0.0f;
            float z = 0.0f;
            SensorStatus status = SensorStatus(0);
            bool operator==(const Vec3&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class Vec4 {
          public:
            float x = 0.0f;
            float y = 0.0f;
            float z = 0.0f;
            float w = 0.0f;
            bool operator==(const Vec4&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class Uncal {
          public:
            float x = 0.0f;
            float y = 0.0f;
            float z = 0.0f;
            float xBias = 0.0f;
            float yBias = 0.0f;
            float zBias = 0.0f;
            bool operator==(const Uncal&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class MetaData {
          public:
            enum class MetaDataEventType : int32_t {
                META_DATA_FLUSH_COMPLETE = 1,
            };
            MetaDataEventType what = MetaDataEventType(0);
            bool operator==(const MetaData&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class HeartRate {
          public:
            float bpm = 0.0f;
            SensorStatus status = SensorStatus(0);
            bool operator==(const HeartRate&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class Pose6Dof {
          public:
            std::array<float, 15> values = {};
            bool operator==(const Pose6Dof&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class Data {
          public:
            std::array<float, 16> values = {};
            bool operator==(const Data&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class HeadTracker {
          public:
            float rx = 0.0f;
            float ry = 0.0f;
            float rz = 0.0f;
            float vx = 0.0f;
            float vy = 0.0f;
            float vz = 0.0f;
            int32_t discontinuityCount = 0;
            bool operator==(const HeadTracker&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class LimitedAxesImu {
          public:
            float x = 0.0f;
            float y = 0.0f;
            float z = 0.0f;
            float xSupported = 0.0f;
            float ySupported = 0.0f;
            float zSupported = 0.0f;
            bool operator==(const LimitedAxesImu&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class LimitedAxesImuUncal {
          public:
            float x = 0.0f;
            float y = 0.0f;
            float z = 0.0f;
            float xBias = 0.0f;
            float yBias = 0.0f;
            float zBias = 0.0f;
            float xSupported = 0.0f;
            float ySupported = 0.0f;
            float zSupported = 0.0f;
            bool operator==(const LimitedAxesImuUncal&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class Heading {
          public:
            float heading = 0.0f;
            float accuracy = 0.0f;
            bool operator==(const Heading&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };

        enum Tag : int8_t {
            vec3 = 0,
            vec4,
            uncal,
            meta,
            scalar,
            stepCount,
            heartRate,
            pose6DOF,
            dynamic,
            additional,
            data,
            headTracker,
            limitedAxesImu,
            limitedAxesImuUncal,
            heading,
        };
        static constexpr int8_t kTagCount = heading + 1;

        // The default value: `vec3` with every field 0 and the whole value area zeroed.
        EventPayload() = default;

        Tag getTag() const { return _tag; }

        // The member the tag selects. Asking for another member is a programming error: aborts.
        template <Tag _Tag>
        const auto& get() const {
            if (_tag != _Tag) std::abort();
            return member<_Tag>(const_cast<Value&>(_value));
        }

        // Makes `_Tag` the valid member with `value`, following the fill rule above.
        template <Tag _Tag, typename V>
        void set(const V& value) {
            // Only the union's own tags: writeToParcel relies on the tag naming a member.
            static_assert(_Tag >= vec3 && _Tag <= heading, "not a member of the union");
            using M = std::remove_reference_t<decltype(member<_Tag>(_value))>;
            static_assert(std::is_trivially_copyable_v<M>);
            std::memset(static_cast<void*>(&_value), 0, kDefaultBytes);
            ::new (static_cast<void*>(&member<_Tag>(_value))) M(value);
            clear_padding<M>(reinterpret_cast<unsigned char*>(&_value));
            _tag = _Tag;
        }

        template <Tag _Tag, typename V>
        static EventPayload make(const V& value) {
            EventPayload p;
            p.set<_Tag>(value);
            return p;
        }

        // Same tag and equal members; a tag outside the union never compares equal.
        bool operator==(const EventPayload& rhs) const;
        binder_status_t readFromParcel(const AParcel* parcel);
        binder_status_t writeToParcel(AParcel* parcel) const;

      private:
        friend struct EventLayout;

        // Bytes of the value area that the default `vec3` covers.
        static constexpr size_t kDefaultBytes = 16;

        union Value {
            // Zeroes the whole area, so a default Event has no stray bytes.
            Value() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
            Vec3 vec3;
            Vec4 vec4;
            Uncal uncal;
            MetaData meta;
            float scalar;
            int64_t stepCount;
            HeartRate heartRate;
            Pose6Dof pose6DOF;
            DynamicSensorInfo dynamic;
            AdditionalInfo additional;
            Data data;
            HeadTracker headTracker;
            LimitedAxesImu limitedAxesImu;
            LimitedAxesImuUncal limitedAxesImuUncal;
            Heading heading;
        };

        template <Tag _Tag>
        static auto& member(Value& v) {
            if constexpr (_Tag == vec3)
                return v.vec3;
            else if constexpr (_Tag == vec4)
                return v.vec4;
            else if constexpr (_Tag == uncal)
                return v.uncal;
            else if constexpr (_Tag == meta)
                return v.meta;
            else if constexpr (_Tag == scalar)
                return v.scalar;
            else if constexpr (_Tag == stepCount)
                return v.stepCount;
            else if constexpr (_Tag == heartRate)
                return v.heartRate;
            else if constexpr (_Tag == pose6DOF)
                return v.pose6DOF;
            else if constexpr (_Tag == dynamic)
                return v.dynamic;
            else if constexpr (_Tag == additional)
                return v.additional;
            else if constexpr (_Tag == data)
                return v.data;
            else if constexpr (_Tag == headTracker)
                return v.headTracker;
            else if constexpr (_Tag == limitedAxesImu)
                return v.limitedAxesImu;
            else if constexpr (_Tag == limitedAxesImuUncal)
                return v.limitedAxesImuUncal;
            else
                return v.heading;
        }

        // Zeroes the padding a member has inside the first 16 bytes, which a copy may carry
        // over from the caller's object with any content.
        template <typename M>
        static void clear_padding(unsigned char* area) {
            auto zero = [area](size_t begin, size_t end) {
                std::memset(area + begin, 0, end - begin);
            };
            if constexpr (std::is_same_v<M, Vec3>) {
                zero(offsetof(Vec3, status) + 1, sizeof(Vec3));
            } else if constexpr (std::is_same_v<M, HeartRate>) {
                zero(offsetof(HeartRate, status) + 1, sizeof(HeartRate));
            } else if constexpr (std::is_same_v<M, DynamicSensorInfo>) {
                zero(sizeof(bool), offsetof(DynamicSensorInfo, sensorHandle));
            } else if constexpr (std::is_same_v<M, AdditionalInfo>) {
                zero(AdditionalInfoLayout::kPayloadTagOffset + 1,
                     AdditionalInfoLayout::kPayloadValueOffset);
            }
        }

        Tag _tag = vec3;
        Value _value;
    };

    int64_t timestamp = 0;
    int32_t sensorHandle = 0;
    SensorType sensorType = SensorType(0);
    EventPayload payload;

    bool operator==(const Event&) const = default;
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;
};

// The wire layout of Event, checked at compile time.
struct EventLayout {
    using P = Event::EventPayload;
    static constexpr size_t kTagOffset = offsetof(Event, payload) + offsetof(P, _tag);
    static constexpr size_t kValueOffset = offsetof(Event, payload) + offsetof(P, _value);

    static_assert(sizeof(Event) == 96 && alignof(Event) == 8);
    static_assert(std::is_trivially_copyable_v<Event>);
    static_assert(std::is_standard_layout_v<Event>);
    static_assert(offsetof(Event, timestamp) == 0);
    static_assert(offsetof(Event, sensorHandle) == 8);
    static_assert(offsetof(Event, sensorType) == 12);
    static_assert(kTagOffset == 16 && sizeof(P::Tag) == 1);
    static_assert(kValueOffset == 24 && sizeof(P::Value) == 72 && alignof(P::Value) == 8);
    static_assert(sizeof(SensorType) == 4 && sizeof(SensorStatus) == 1);

    // Member sizes, in tag order.
    static_assert(sizeof(P::Vec3) == 16 && sizeof(P::Vec4) == 16 && sizeof(P::Uncal) == 24);
    static_assert(sizeof(P::MetaData) == 4 && sizeof(float) == 4 && sizeof(int64_t) == 8);
    static_assert(sizeof(P::HeartRate) == 8 && sizeof(P::Pose6Dof) == 60);
    static_assert(sizeof(DynamicSensorInfo) == 24 && sizeof(AdditionalInfo) == 68);
    static_assert(sizeof(P::Data) == 64 && sizeof(P::HeadTracker) == 28);
    static_assert(sizeof(P::LimitedAxesImu) == 24 && sizeof(P::LimitedAxesImuUncal) == 36);
    static_assert(sizeof(P::Heading) == 8);

    // Fields of the members the service writes, as offsets from the start of the Event.
    static_assert(kValueOffset + offsetof(P::Vec3, x) == 24);
    static_assert(kValueOffset + offsetof(P::Vec3, y) == 28);
    static_assert(kValueOffset + offsetof(P::Vec3, z) == 32);
    static_assert(kValueOffset + offsetof(P::Vec3, status) == 36);
    static_assert(kValueOffset + offsetof(P::Vec4, x) == 24);
    static_assert(kValueOffset + offsetof(P::Vec4, y) == 28);
    static_assert(kValueOffset + offsetof(P::Vec4, z) == 32);
    static_assert(kValueOffset + offsetof(P::Vec4, w) == 36);
    static_assert(kValueOffset + offsetof(P::MetaData, what) == 24);
    static_assert(kValueOffset + offsetof(P::Value, scalar) == 24);
    static_assert(kValueOffset + offsetof(P::Data, values) == 24);
    static_assert(kValueOffset + sizeof(P::Data) == 88);
    static_assert(offsetof(DynamicSensorInfo, sensorHandle) == 4);
    static_assert(offsetof(DynamicSensorInfo, uuid) == 8);
};

}  // namespace aidl::android::hardware::sensors
