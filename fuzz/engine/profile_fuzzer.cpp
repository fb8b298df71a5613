// Device profile documents on any bytes. A refusal must carry a message; an accepted profile must
// keep what the parser promises: 1 to 64 sensors with unique positive handles, finite positive
// ranges and resolutions, ordered delays and FIFO counts, the reporting mode the type asks for in
// its flags, and a finite, non-negative noise at every rate.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "android/hardware/sensors/SensorInfo.h"
#include "engine/profile/profile_parse.h"
#include "engine/profile/sensor_kinds.h"

namespace {

using ::aidl::android::hardware::sensors::SensorInfo;
using namespace ::qelvo::profile;

// Aborting makes libFuzzer record the current input as a crash.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "profile fuzzer: %s\n", what);
    std::abort();
}

// Checks one accepted sensor against the kind-table entry that its type string names; the kind's
// numeric type must also match the sensor's.
void check(const ProfileSensor& s) {
    const SensorKind* kind = find_kind(s.type_string);
    if (kind == nullptr || kind->type != s.type) fail("an unknown type was accepted");
    if (s.reporting_mode != kind->mode) fail("a reporting mode the type does not have");
    const int32_t flags = sensor_flags(s);
    // The mode is recovered from the flags by a mask and then a shift, and it must equal the enum
    // value stored in the sensor.
    const int32_t mode_bits = (flags & SensorInfo::SENSOR_FLAG_BITS_MASK_REPORTING_MODE) >>
                              SensorInfo::SENSOR_FLAG_SHIFT_REPORTING_MODE;
    if (mode_bits != static_cast<int32_t>(s.reporting_mode)) fail("flags lose the mode");
    if (((flags & SensorInfo::SENSOR_FLAG_BITS_WAKE_UP) != 0) != s.wake_up)
        fail("flags lose the wake-up bit");
    if (kind->must_wake_up && !s.wake_up) fail("a sensor that must wake up does not");
    // A zero or negative range fails; the resolution may equal the range but must not exceed it.
    if (!std::isfinite(s.max_range) || !(s.max_range > 0.0f)) fail("a bad range");
    if (!std::isfinite(s.resolution) || !(s.resolution > 0.0f) || s.resolution > s.max_range)
        fail("a bad resolution");
    if (!std::isfinite(s.power_ma) || s.power_ma < 0.0f) fail("a bad power");
    if (s.max_delay_us < s.min_delay_us) fail("delays out of order");
    // The rule holds both ways: a one-shot sensor needs a min delay of -1, and any other mode must
    // not use -1.
    if ((s.reporting_mode == ReportingMode::one_shot) != (s.min_delay_us == -1))
        fail("a one-shot sensor's min delay is not -1");
    if (s.fifo_reserved < 0 || s.fifo_reserved > s.fifo_max) fail("FIFO counts out of order");
    // The rate is none exactly when there are zero channels.
    if ((s.direct_rate == DirectRate::none) != (s.direct_channels == 0))
        fail("a direct rate without channels, or channels without a rate");
    // Rates from 0.1 up to 1e9 reach both ends of the noise model.
    for (const double rate : {0.1, 12.5, 400.0, 1e9}) {
        const double sd = noise_sd_at_rate(s.error, rate);
        if (!std::isfinite(sd) || sd < 0.0) fail("noise not finite or negative");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qelvo::Result<DeviceProfile> r = parse_profile(text);
    if (!r) {
        if (r.error().message.empty()) fail("a refusal without a message");
        return 0;
    }
    if (r->sensors.empty() || r->sensors.size() > kMaxProfileSensors) fail("a bad sensor count");
    std::set<int32_t> handles;
    for (const ProfileSensor& s : r->sensors) {
        // insert returns false in second for a repeated handle; 0 and negative handles are refused
        // before that.
        if (s.handle <= 0 || !handles.insert(s.handle).second) fail("a bad or repeated handle");
        // find must return the address of this very element, so a lookup that returns a copy, or
        // an earlier sensor with the same handle, fails.
        if (r->find(s.handle) != &s) fail("find does not give the sensor");
        check(s);
    }
    return 0;
}
