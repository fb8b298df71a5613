// Additional information frame about a sensor; a member of Event::EventPayload.
// Fixed 68-byte layout inside the Event value area: type at 0, serial at 4, the inner union's
// tag at 8 and its 14 values at 12 (checked below and in Event.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include <android/binder_parcel.h>

namespace aidl::android::hardware::sensors {

class AdditionalInfo {
  public:
    static constexpr const char* descriptor = "android.hardware.sensors.AdditionalInfo";

    enum class AdditionalInfoType : int32_t {
        AINFO_BEGIN = 0,
        AINFO_END = 1,
        AINFO_UNTRACKED_DELAY = 0x10000,
        AINFO_INTERNAL_TEMPERATURE = 0x10001,
        AINFO_VEC3_CALIBRATION = 0x10002,
        AINFO_SENSOR_PLACEMENT = 0x10003,
        AINFO_SAMPLING = 0x10004,
        AINFO_CHANNEL_NOISE = 0x20000,
        AINFO_CHANNEL_SAMPLER = 0x20001,
        AINFO_CHANNEL_FILTER = 0x20002,
        AINFO_CHANNEL_LINEAR_TRANSFORM = 0x20003,
        AINFO_CHANNEL_NONLINEAR_MAP = 0x20004,
        AINFO_CHANNEL_RESAMPLER = 0x20005,
        AINFO_LOCAL_GEOMAGNETIC_FIELD = 0x30000,
        AINFO_LOCAL_GRAVITY = 0x30001,
        AINFO_DOCK_STATE = 0x30002,
        AINFO_HIGH_PERFORMANCE_MODE = 0x30003,
        AINFO_MAGNETIC_FIELD_CALIBRATION = 0x30004,
        AINFO_CUSTOM_START = 0x10000000,
        AINFO_DEBUGGING_START = 0x40000000,
    };

    // Tagged union of 14 int32 or 14 float32. Trivially copyable; the tag byte is followed by
    // 3 padding bytes, then the values.
    class AdditionalInfoPayload {
      public:
        static constexpr const char* descriptor =
            "android.hardware.sensors.AdditionalInfo.AdditionalInfoPayload";

        class Int32Values {
          public:
            std::array<int32_t, 14> values = {};
            bool operator==(const Int32Values&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };
        class FloatValues {
          public:
            std::array<float, 14> values = {};
            bool operator==(const FloatValues&) const = default;
            binder_status_t readFromParcel(const AParcel* parcel);
            binder_status_t writeToParcel(AParcel* parcel) const;
        };

        enum Tag : int8_t { dataInt32 = 0, dataFloat };

        AdditionalInfoPayload() = default;

        Tag getTag() const { return _tag; }

        // Reading a member other than the one the tag selects is a programming error: aborts.
        template <Tag _Tag>
        const auto& get() const {
            if (_tag != _Tag) std::abort();
            if constexpr (_Tag == dataInt32) {
                return _value.dataInt32;
            } else {
                return _value.dataFloat;
            }
        }

        template <Tag _Tag, typename V>
        void set(const V& value) {
            // Only the union's own tags: writeToParcel relies on the tag naming a member.
            static_assert(_Tag == dataInt32 || _Tag == dataFloat, "not a member of the union");
            _tag = _Tag;
            if constexpr (_Tag == dataInt32) {
                ::new (static_cast<void*>(&_value.dataInt32)) Int32Values(value);
            } else {
                ::new (static_cast<void*>(&_value.dataFloat)) FloatValues(value);
            }
        }

        template <Tag _Tag, typename V>
        static AdditionalInfoPayload make(const V& value) {
            AdditionalInfoPayload p;
            p.set<_Tag>(value);
            return p;
        }

        binder_status_t readFromParcel(const AParcel* parcel);
        binder_status_t writeToParcel(AParcel* parcel) const;

        bool operator==(const AdditionalInfoPayload& rhs) const {
            if (_tag != rhs._tag) return false;
            return _tag == dataInt32 ? _value.dataInt32 == rhs._value.dataInt32
                                     : _value.dataFloat == rhs._value.dataFloat;
        }

      private:
        friend struct AdditionalInfoLayout;
        union Value {
            Value() : dataInt32() {}
            Int32Values dataInt32;
            FloatValues dataFloat;
        };
        Tag _tag = dataInt32;
        Value _value;
    };

    AdditionalInfoType type = AdditionalInfoType(0);
    int32_t serial = 0;
    AdditionalInfoPayload payload;

    bool operator==(const AdditionalInfo&) const = default;
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;
};

// Layout of the record as it sits in the Event value area.
struct AdditionalInfoLayout {
    using Payload = AdditionalInfo::AdditionalInfoPayload;
    static constexpr size_t kPayloadTagOffset = offsetof(AdditionalInfo, payload);
    static constexpr size_t kPayloadValueOffset =
        offsetof(AdditionalInfo, payload) + offsetof(Payload, _value);
    static_assert(std::is_standard_layout_v<AdditionalInfo>);
    static_assert(std::is_trivially_copyable_v<AdditionalInfo>);
    static_assert(offsetof(AdditionalInfo, type) == 0);
    static_assert(offsetof(AdditionalInfo, serial) == 4);
    static_assert(kPayloadTagOffset == 8);
    static_assert(kPayloadValueOffset == 12);
    static_assert(sizeof(Payload::Int32Values) == 56 && sizeof(Payload::FloatValues) == 56);
    static_assert(sizeof(AdditionalInfo) == 68 && alignof(AdditionalInfo) == 4);
};

}  // namespace aidl::android::hardware::sensors
