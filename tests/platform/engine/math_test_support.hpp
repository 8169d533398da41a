/*
 * Compares the engine's vectors and quaternions with expected values and reports both sides when
 * they differ. The matcher functions take the argument texts first, as EXPECT_PRED_FORMAT3
 * requires, and tests reach them through the EXPECT macros. Quaternions can be matched by
 * component, up to sign, or against an M3 by where both send the axes. M3 products give the
 * expected rotations without using engine quaternions, and Rng supplies inputs whose sequence
 * depends on the draws already made from that object.
 */
#pragma once
// Shared helpers for the maths tests: tolerance matchers and an independent double 3x3 rotation model
// (single-axis matrices written out by hand) to derive expected values without the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/engine/quaternion.hpp"

namespace mathtest {

using engine::Quaternion;
using engine::Vector3;

// The tolerance applies to each component, not to the distance, and a tolerance of 0 demands equal
// values. A NaN fails because its comparison with <= is false.
inline ::testing::AssertionResult Vec3Near(const char* ae, const char* be, const char*, Vector3 a, Vector3 b,
                                           double tol) {
    if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ae << " = (" << a.x << ", " << a.y << ", " << a.z << ") vs " << be
                                         << " = (" << b.x << ", " << b.y << ", " << b.z << "), tol " << tol;
}

// Same rotation: q and -q are accepted.
inline ::testing::AssertionResult QuatNear(const char* ae, const char* be, const char*, Quaternion a, Quaternion b,
                                           double tol) {
    // The sign of the dot tells whether b lies on a's side or is the negated twin. For (0, 0, 0,
    // 1) against (0, 0, 0, -1), d is -1, so b is flipped and the difference is 0.
    const double d = (double)a.x * b.x + (double)a.y * b.y + (double)a.z * b.z + (double)a.w * b.w;
    const double s = d < 0 ? -1.0 : 1.0;
    if (std::fabs(a.x - s * b.x) <= tol && std::fabs(a.y - s * b.y) <= tol && std::fabs(a.z - s * b.z) <= tol &&
        std::fabs(a.w - s * b.w) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ae << " = (" << a.x << ", " << a.y << ", " << a.z << ", " << a.w
                                         << ") vs " << be << " = (" << b.x << ", " << b.y << ", " << b.z << ", "
                                         << b.w << ") up to sign, tol " << tol;
}

// Component-exact comparison (sign matters).
inline ::testing::AssertionResult QuatNearSigned(const char* ae, const char* be, const char*, Quaternion a,
                                                 Quaternion b, double tol) {
    if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol &&
        std::fabs(a.w - b.w) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ae << " = (" << a.x << ", " << a.y << ", " << a.z << ", " << a.w
                                         << ") vs " << be << " = (" << b.x << ", " << b.y << ", " << b.z << ", "
                                         << b.w << "), tol " << tol;
}

// The leading :: lets the macros work from any namespace. An argument that is a bare braced list
// with commas needs parentheses around it, or the preprocessor splits it.
#define EXPECT_VEC3_EQ(a, b, tol) EXPECT_PRED_FORMAT3(::mathtest::Vec3Near, a, b, tol)
#define EXPECT_QUAT_EQ(a, b, tol) EXPECT_PRED_FORMAT3(::mathtest::QuatNear, a, b, tol)
#define EXPECT_QUAT_EQ_SIGNED(a, b, tol) EXPECT_PRED_FORMAT3(::mathtest::QuatNearSigned, a, b, tol)

// Row-major 3x3 in double. The frame is +x right, +y up, +z forward; a positive angle about +x turns
// forward down, about +y turns forward right, about +z turns right up.
struct M3 {
    // Indexed as row, then column, and applied to column vectors, so each column is the image of
    // one axis.
    double m[3][3];

    static M3 Identity() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
    static M3 Rx(double deg) {
        const double a = deg * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
        // The third column (0, -s, c) is where forward goes: (0, -1, 0) at 90 degrees, which is
        // down.
        return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
    }
    static M3 Ry(double deg) {
        const double a = deg * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
        // At 90 degrees the third column (s, 0, c) is (1, 0, 0), so forward goes right.
        return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
    }
    static M3 Rz(double deg) {
        const double a = deg * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
        // At 90 degrees the first column (c, s, 0) is (0, 1, 0), so right goes up.
        return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
    }
    M3 operator*(const M3& b) const {
        // The braces zero the matrix, which the += below depends on. The product applies b first,
        // then this matrix.
        M3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) r.m[i][j] += m[i][k] * b.m[k][j];
        return r;
    }
    Vector3 operator*(Vector3 v) const {
        return {(float)(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z),
                (float)(m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z),
                (float)(m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z)};
    }
};

// Checks that q rotates the three axes as the matrix does.
inline ::testing::AssertionResult SameRotation(const char* qe, const char* me, const char*, Quaternion q,
                                               const M3& r, double tol) {
    // Both maps are linear, so agreement on three independent axes means agreement on every
    // vector. It also makes the sign of q irrelevant.
    const Vector3 axes[3] = {Vector3::right(), Vector3::up(), Vector3::forward()};
    for (const Vector3& a : axes) {
        const Vector3 got = q * a, want = r * a;
        if (std::fabs(got.x - want.x) > tol || std::fabs(got.y - want.y) > tol || std::fabs(got.z - want.z) > tol)
            return ::testing::AssertionFailure()
                   << qe << " maps (" << a.x << ", " << a.y << ", " << a.z << ") to (" << got.x << ", " << got.y
                   << ", " << got.z << "), " << me << " to (" << want.x << ", " << want.y << ", " << want.z << ")";
    }
    return ::testing::AssertionSuccess();
}

#define EXPECT_ROTATION_EQ(q, m3, tol) EXPECT_PRED_FORMAT3(::mathtest::SameRotation, q, m3, tol)

// Deterministic pseudo-random floats in [lo, hi) (xorshift), so failures reproduce.
struct Rng {
    // The state must not be zero, since shifts and xors of zero stay zero and each draw would then
    // return lo.
    unsigned state = 2463534242u;
    float Next(float lo, float hi) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Dropping 8 of the 32 bits leaves 24, which a float holds exactly. Dividing by 2^24 gives
        // at most 0.99999994, so the cast cannot round the fraction up to 1.
        return lo + (hi - lo) * (float)((state >> 8) * (1.0 / 16777216.0));
    }
};

}  // namespace mathtest
