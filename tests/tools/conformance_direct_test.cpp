// The conformance report's direct-channel verdicts: a level's delivered rate inside the
// platform's 55 % to 220 % band around its nominal rate, and no torn or missed record. One
// fault per bad case.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "android/hardware/sensors/SensorInfo.h"
#include "tools/sensorctl/conformance_direct.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::sensorctl;
using ::aidl::android::hardware::sensors::SensorInfo;

// Figures for handle 1 over 1000 records at the given delivered rate, with no torn or missed
// record unless asked.
DirectFigures Figures(double rate_hz, uint64_t torn = 0, uint64_t missed = 0) {
    DirectFigures f;
    f.handle = 1;
    f.records = 1000;
    f.rate_hz = rate_hz;
    f.torn = torn;
    f.missed = missed;
    return f;
}

TEST(DirectChecks, EachLevelsBandAndNoBrokenRecord) {
    struct Case {
        const char* name;
        DirectFigures figures;
        int32_t level;
        bool ok;
    };
    // The at-nominal cases put NORMAL at 50 Hz, FAST at 200 and VERY_FAST at 800. VERY_FAST's foot
    // is 0.55 × 800 = 440 Hz, so 440.5 passes and 439 fails. NORMAL's top is 2.2 × 50 = 110 Hz, so
    // 109.9 passes and 110.5 fails. FAST at 50 Hz is a quarter of its rate. A NaN rate and level 4
    // fit no band.
    const Case cases[] = {
        {"NORMAL at nominal", Figures(50.0), 1, true},
        {"FAST at nominal", Figures(200.0), 2, true},
        {"VERY_FAST at nominal", Figures(800.0), 3, true},
        {"VERY_FAST at the band's foot", Figures(440.5), 3, true},
        {"VERY_FAST under the band", Figures(439.0), 3, false},
        {"NORMAL at the band's top", Figures(109.9), 1, true},
        {"NORMAL over the band", Figures(110.5), 1, false},
        {"FAST delivered at NORMAL's rate", Figures(50.0), 2, false},
        {"a torn record", Figures(800.0, 1, 0), 3, false},
        {"a missed record", Figures(800.0, 0, 1), 3, false},
        {"no rate at all", Figures(std::numeric_limits<double>::quiet_NaN()), 3, false},
        {"no such level", Figures(800.0), 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge_direct_level(c.figures, c.level).ok, c.ok);
    }
}

TEST(DirectChecks, TheFastestLevelComesFromTheFlags) {
    // The level sits in the flag bits from SENSOR_FLAG_SHIFT_DIRECT_REPORT. The wake-up and ashmem
    // bits beside it leave it unchanged, and no bits give level 0.
    const int32_t shift = SensorInfo::SENSOR_FLAG_SHIFT_DIRECT_REPORT;
    EXPECT_EQ(direct_max_level(0), 0);
    EXPECT_EQ(direct_max_level(3 << shift | SensorInfo::SENSOR_FLAG_BITS_WAKE_UP), 3);
    EXPECT_EQ(direct_max_level(2 << shift | SensorInfo::SENSOR_FLAG_BITS_DIRECT_CHANNEL_ASHMEM), 2);
}

}  // namespace
}  // namespace qelvo::testing
