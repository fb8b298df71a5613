/*
 * Checks that sensor_catalogue() returns exactly eight entries whose position gives the handle
 * (index 0 is handle 1) and whose fields match one row of kWant each. The fields common to every
 * sensor are checked against fixed values, and a second call must return an equal list. A new
 * sensor needs a kWant row in handle order; otherwise every later row's comparison shifts by one.
 */
#include "hal/internal/sensor_catalogue.h"

#include <string>

#include <gtest/gtest.h>

namespace qelvo::testing {
namespace {

using aidl::android::hardware::sensors::SensorInfo;
using aidl::android::hardware::sensors::SensorType;

TEST(SensorCatalogue, EightSensorsInHandleOrder) {
    // Rows are listed in handle order; the loop pairs row i with list[i] and expects its handle to
    // be i + 1.
    const struct {
        const char* name;
        const char* vendor;
        SensorType type;
        const char* type_string;
        double max_range, resolution, power;  // decimals; the field holds the nearest float
        int32_t min_delay_us, flags;
    } kWant[] = {
        {"BMI270 Accelerometer", "Bosch", SensorType::ACCELEROMETER, "android.sensor.accelerometer",
         39.2, 0.01, 0.18, 10000, 0},
        {"BMI270 Gyroscope", "Bosch", SensorType::GYROSCOPE, "android.sensor.gyroscope", 34.9,
         0.001, 0.8, 10000, 0},
        {"AK09918 Magnetometer", "AKM", SensorType::MAGNETIC_FIELD, "android.sensor.magnetic_field",
         4912, 0.15, 0.35, 20000, 0},
        {"Gravity Sensor", "Qelvo", SensorType::GRAVITY, "android.sensor.gravity", 39.2, 0.01, 0.18,
         10000, 0},
        {"Linear Acceleration Sensor", "Qelvo", SensorType::LINEAR_ACCELERATION,
         "android.sensor.linear_acceleration", 39.2, 0.01, 0.18, 10000, 0},
        {"Rotation Vector Sensor", "Qelvo", SensorType::ROTATION_VECTOR,
         "android.sensor.rotation_vector", 1, 0.0001, 0.2, 10000, 0},
        {"Game Rotation Vector Sensor", "Qelvo", SensorType::GAME_ROTATION_VECTOR,
         "android.sensor.game_rotation_vector", 1, 0.0001, 0.2, 10000, 0},
        {"TCS3701 Ambient Light", "AMS", SensorType::LIGHT, "android.sensor.light", 10000, 1, 0.1,
         0, 2},
    };
    // Taken by value; the whole vector is compared with a later call at the end of the test.
    const std::vector<SensorInfo> list = sensor_catalogue();
    ASSERT_EQ(list.size(), std::size(kWant));
    for (size_t i = 0; i < list.size(); ++i) {
        const SensorInfo& s = list[i];
        const auto& w = kWant[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(s.sensorHandle, static_cast<int32_t>(i + 1));
        EXPECT_EQ(s.name, w.name);
        EXPECT_EQ(s.vendor, w.vendor);
        EXPECT_EQ(s.version, 1);
        EXPECT_EQ(s.type, w.type);
        EXPECT_EQ(s.typeAsString, w.type_string);
        // Casting the decimal to float gives the same nearest float the field holds, so an exact
        // EXPECT_EQ works even for 0.01 or 34.9, which have no exact binary form.
        EXPECT_EQ(s.maxRange, static_cast<float>(w.max_range));
        EXPECT_EQ(s.resolution, static_cast<float>(w.resolution));
        EXPECT_EQ(s.power, static_cast<float>(w.power));
        EXPECT_EQ(s.minDelayUs, w.min_delay_us);
        EXPECT_EQ(s.fifoReservedEventCount, 0);
        // Every sensor reports the same FIFO sizes, maximum delay and empty permission; only the
        // per-row fields vary.
        EXPECT_EQ(s.fifoMaxEventCount, 512);
        EXPECT_EQ(s.requiredPermission, "");
        EXPECT_EQ(s.maxDelayUs, 200000);
        EXPECT_EQ(s.flags, w.flags);
        // Also checked on its own so a row whose flags are nonzero, like the light sensor's 2,
        // still has to leave the wake-up bit clear.
        EXPECT_EQ(s.flags & SensorInfo::SENSOR_FLAG_BITS_WAKE_UP, 0);
    }
    EXPECT_EQ(sensor_catalogue(), list);  // built afresh, identical every time
}

}  // namespace
}  // namespace qelvo::testing
