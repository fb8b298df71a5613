// Orientation arithmetic for scenarios, in double.
//
// A Quat (x, y, z, w) is a rotation vector in the platform's sense: it turns device coordinates
// (x right, y up the screen, z out of it) into world coordinates (x east, y north, z up), through
// the row-major matrix R of rotation_matrix(). Poses are azimuth, pitch and roll in radians as the
// platform's orientation helpers read them back from R. Pure functions, any thread.
#pragma once

#include <array>

namespace qelvo::scenario {

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

struct Quat {
    double x = 0.0, y = 0.0, z = 0.0, w = 1.0;
};

struct Pose {
    double azimuth = 0.0;  // radians
    double pitch = 0.0;
    double roll = 0.0;
};

Quat multiply(const Quat& a, const Quat& b);
Quat conjugate(const Quat& q);
Quat normalised(const Quat& q);
// The rotation by `angle` radians about the unit `axis`.
Quat axis_angle(const Vec3& axis, double angle);

// R = [1-2y²-2z², 2xy-2zw, 2xz+2yw; 2xy+2zw, 1-2x²-2z², 2yz-2xw; 2xz-2yw, 2yz+2xw, 1-2x²-2y²].
std::array<double, 9> rotation_matrix(const Quat& q);
// azimuth = atan2(R[1], R[4]), pitch = asin(-R[7]), roll = atan2(-R[6], R[8]).
Pose pose_of(const Quat& q);
// The unit quaternion whose pose_of() is `p` (for |pitch| < 90°): Rz(-azimuth)·Rx(-pitch)·Ry(roll).
Quat quat_of(const Pose& p);

// A world vector in device coordinates (Rᵀ v) and a device vector in world coordinates (R v).
Vec3 world_to_device(const Quat& q, const Vec3& v);
Vec3 device_to_world(const Quat& q, const Vec3& v);

}  // namespace qelvo::scenario
