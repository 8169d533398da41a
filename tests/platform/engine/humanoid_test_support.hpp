#pragma once
// Helpers for the humanoid, muscle, animation and avatar tests: rotations built by hand in double
// (independent of the code under test) and the angle between two rotations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace humanoidtest {

using engine::Quaternion;
using engine::Vector3;

// Rotation of `degrees` about a unit axis: (sin(a/2) * axis, cos(a/2)).
inline Quaternion AxisAngle(double degrees, double ax, double ay, double az) {
    const double h = degrees * std::numbers::pi / 360.0;
    const double s = std::sin(h);
    return {float(ax * s), float(ay * s), float(az * s), float(std::cos(h))};
}

inline Quaternion Mul(Quaternion a, Quaternion b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Rotates v by unit q (q v q*), in double.
inline Vector3 Rotate(Quaternion q, Vector3 v) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double tx = 2 * (y * v.z - z * v.y), ty = 2 * (z * v.x - x * v.z), tz = 2 * (x * v.y - y * v.x);
    return {float(v.x + w * tx + (y * tz - z * ty)), float(v.y + w * ty + (z * tx - x * tz)),
            float(v.z + w * tz + (x * ty - y * tx))};
}

// Angle in degrees between two rotations (q and -q are the same rotation).
inline double AngleBetween(Quaternion a, Quaternion b) {
    const double la = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z + double(a.w) * a.w);
    const double lb = std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z + double(b.w) * b.w);
    const double d = std::fabs((double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w) / (la * lb));
    return 2.0 * std::acos(std::min(1.0, d)) * 180.0 / std::numbers::pi;
}

inline ::testing::AssertionResult SameRotation(const char* ae, const char* be, const char*, Quaternion a, Quaternion b,
                                               double toleranceDegrees) {
    const double angle = AngleBetween(a, b);
    if (angle <= toleranceDegrees) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ae << " = (" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") and "
                                         << be << " = (" << b.x << ", " << b.y << ", " << b.z << ", " << b.w
                                         << ") differ by " << angle << " degrees";
}

inline ::testing::AssertionResult VecNear(const char* ae, const char* be, const char*, Vector3 a, Vector3 b, double tol) {
    if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ae << " = (" << a.x << ", " << a.y << ", " << a.z << ") vs " << be << " = ("
                                         << b.x << ", " << b.y << ", " << b.z << "), tol " << tol;
}

}  // namespace humanoidtest

#define EXPECT_SAME_ROTATION(a, b, tolDeg) EXPECT_PRED_FORMAT3(::humanoidtest::SameRotation, a, b, tolDeg)
#define EXPECT_VEC_NEAR(a, b, tol) EXPECT_PRED_FORMAT3(::humanoidtest::VecNear, a, b, tol)
