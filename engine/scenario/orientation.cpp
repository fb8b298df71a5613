/*
 * Quaternion arithmetic for scenario orientation: products, conjugates, normalisation, and
 * conversions between axis-angle, quaternion, rotation matrix and pose. rotation_matrix is the
 * shared pivot: pose_of reads angles from it, and the two frame conversions multiply a vector by
 * it or by its transpose.
 */
#include "engine/scenario/orientation.h"

#include <algorithm>
#include <cmath>

namespace qelvo::scenario {

// Hamilton product, written in Quat's x, y, z, w order; rotating by the result applies b first,
// then a.
Quat multiply(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quat conjugate(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

Quat normalised(const Quat& q) {
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero or NaN norm yields the identity instead of dividing by it.
    if (!(n > 0.0)) return Quat{};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

Quat axis_angle(const Vec3& axis, double angle) {
    // Half angles: π about z gives (0, 0, 1, ≈0).
    const double s = std::sin(angle * 0.5);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5)};
}

std::array<double, 9> rotation_matrix(const Quat& q) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    return {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w,     2 * x * z + 2 * y * w,
            2 * x * y + 2 * z * w,     1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w,
            2 * x * z - 2 * y * w,     2 * y * z + 2 * x * w,     1 - 2 * x * x - 2 * y * y};
}

Pose pose_of(const Quat& q) {
    // At the identity R is I, so all three angles come out 0; the clamp keeps asin in its domain
    // when rounding pushes |R[7]| past 1.
    const auto R = rotation_matrix(q);
    return {std::atan2(R[1], R[4]), std::asin(std::clamp(-R[7], -1.0, 1.0)),
            std::atan2(-R[6], R[8])};
}

Quat quat_of(const Pose& p) {
    const Quat yaw = axis_angle({0, 0, 1}, -p.azimuth);
    const Quat pitch = axis_angle({1, 0, 0}, -p.pitch);
    const Quat roll = axis_angle({0, 1, 0}, p.roll);
    // The product applies roll first, then pitch, then yaw; normalising absorbs rounding.
    return normalised(multiply(multiply(yaw, pitch), roll));
}

Vec3 world_to_device(const Quat& q, const Vec3& v) {
    const auto R = rotation_matrix(q);
    return {R[0] * v.x + R[3] * v.y + R[6] * v.z, R[1] * v.x + R[4] * v.y + R[7] * v.z,
            R[2] * v.x + R[5] * v.y + R[8] * v.z};
}

Vec3 device_to_world(const Quat& q, const Vec3& v) {
    const auto R = rotation_matrix(q);
    return {R[0] * v.x + R[1] * v.y + R[2] * v.z, R[3] * v.x + R[4] * v.y + R[5] * v.z,
            R[6] * v.x + R[7] * v.y + R[8] * v.z};
}

}  // namespace qelvo::scenario
