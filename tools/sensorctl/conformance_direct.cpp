/*
 * Maps direct-report rate levels to nominal rates, reads a sensor's fastest level from its flag
 * bits, and judges one sensor's ring figures at one level. judge_direct_level looks up the nominal
 * rate itself, so an unknown level fails before any figure is built.
 */
#include "tools/sensorctl/conformance_direct.h"

#include <cmath>
#include <cstdio>

#include "android/hardware/sensors/SensorInfo.h"
#include "tools/client/counted.h"

namespace qelvo::sensorctl {

namespace {

using ::aidl::android::hardware::sensors::SensorInfo;

// The platform's band around a level's nominal rate.
constexpr double kLowestShare = 0.55;
// As a share of the nominal rate: at level 2 (200 Hz), for example, 110 Hz to 440 Hz is in the
// band.
constexpr double kHighestShare = 2.20;

}  // namespace

// Levels outside 1 to 3, including 0 and STOP, have no nominal rate.
std::optional<double> direct_nominal_hz(int32_t level) {
    switch (level) {
        case 1:
            return 50.0;
        case 2:
            return 200.0;
        case 3:
            return 800.0;
        default:
            return std::nullopt;
    }
}

// The masked bits shifted down give the level number, which is 0 when the sensor offers no direct
// report.
int32_t direct_max_level(int32_t flags) {
    return (flags & SensorInfo::SENSOR_FLAG_BITS_MASK_DIRECT_REPORT) >>
           SensorInfo::SENSOR_FLAG_SHIFT_DIRECT_REPORT;
}

ProfileVerdict judge_direct_level(const DirectFigures& f, int32_t level) {
    const std::optional<double> nominal = direct_nominal_hz(level);
    if (!nominal) return {false, "no such rate level " + std::to_string(level)};
    const double share = f.rate_hz / *nominal;
    // Fewer than two records cannot give a rate, and isfinite rejects a NaN or infinite share
    // before it is compared.
    const bool in_band = f.records >= 2 && std::isfinite(share) && share >= kLowestShare &&
                         share <= kHighestShare;
    char figure[200];
    std::snprintf(figure, sizeof figure,
                  "%.3f Hz, %+.2f %% from %.0f Hz (platform band 55 %% to 220 %%; aim 1 %%); "
                  "jitter %.2f %%; ",
                  f.rate_hz, (share - 1.0) * 100.0, *nominal, f.jitter_pct);
    // A rate inside the band still fails if any record was torn or missed.
    return {in_band && f.torn == 0 && f.missed == 0,
            figure + client::counted(f.records, "record") + ", " + std::to_string(f.torn) +
                " torn, " + std::to_string(f.missed) + " missed"};
}

}  // namespace qelvo::sensorctl
