// A rotation vector (x, y, z, w) turned into azimuth, pitch and roll in degrees through the
// platform's orientation formulas, as an app on the device would read a commanded pose back.
#pragma once

#include <array>
#include <cmath>

namespace qelvo::testing {

inline std::array<double, 3> orientation_deg(double x, double y, double z, double w) {
    const double r1 = 2 * x * y - 2 * z * w, r4 = 1 - 2 * x * x - 2 * z * z;
    const double r6 = 2 * x * z - 2 * y * w, r7 = 2 * y * z + 2 * x * w;
    const double r8 = 1 - 2 * x * x - 2 * y * y;
    const double deg = 180.0 / M_PI;
    return {std::atan2(r1, r4) * deg, std::asin(-r7) * deg, std::atan2(-r6, r8) * deg};
}

}  // namespace qelvo::testing
