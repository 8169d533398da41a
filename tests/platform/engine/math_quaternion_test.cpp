// Quaternion semantics: product order, Euler convention and read-back, aiming, shortest arcs,
// interpolation and the engine's thresholds. Expected values come from hand-written axis matrices
// (math_test_support.hpp) or from hand arithmetic noted at each case.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "math_test_support.hpp"
#include "platform/engine/quaternion.hpp"

namespace {

using engine::Quaternion;
using engine::Vector3;
using mathtest::M3;

// This is sin 45 rounded to float. It serves both as x, y, z or w of a quarter turn's quaternion
// and as the components of a unit diagonal such as (kH, kH, 0).
constexpr float kH = 0.70710678f;  // sin 45 = cos 45

// Quaternion of a rotation about a unit axis, written out from the half-angle definition.
Quaternion AxisQuat(double deg, double ax, double ay, double az) {
    // Dividing by 360 gives half the angle in radians: 90 degrees gives pi/4, so s and w are both
    // 0.7071. The axis is not normalised here, so callers must pass unit length. The sign is left
    // alone as well: 270 degrees gives w = cos 135 = -0.7071, which several cases below depend on.
    const double h = deg * std::numbers::pi / 360.0, s = std::sin(h);
    // Narrowing comes last, so each component carries one float rounding, not a chain of them.
    return {(float)(ax * s), (float)(ay * s), (float)(az * s), (float)std::cos(h)};
}

// The order of a product shows only in the sign of the basis results, ij = k against ji = -k. The
// comparison must therefore be the signed one, because the up-to-sign matcher would accept either
// order.
TEST(QuaternionProduct, HamiltonBasisProducts) {
    const Quaternion i{1, 0, 0, 0}, j{0, 1, 0, 0}, k{0, 0, 1, 0}, one{0, 0, 0, 1};
    struct Case {
        Quaternion a, b, want;
    } cases[] = {
        {i, j, k},  {j, k, i},  {k, i, j},          // cyclic: ij = k, jk = i, ki = j
        {j, i, -k}, {k, j, -i}, {i, k, -j},         // anti-commuting
        {i, i, -one}, {one, j, j}, {k, one, k},
        {{1, 2, 3, 4}, {5, 6, 7, 8}, {24, 48, 48, -6}},  // worked by hand from the Hamilton rules
    };
    // For the last case w = 4*8 - 1*5 - 2*6 - 3*7 = -6 and x = 4*5 + 1*8 + 2*7 - 3*6 = 24. It
    // mixes all four components, which the pure basis cases cannot do.
    for (const auto& c : cases) EXPECT_QUAT_EQ_SIGNED(c.a * c.b, c.want, 1e-6);
}

TEST(QuaternionProduct, RightOperandAppliesFirst) {
    // Quarter turns about two different axes do not commute, so the two products send forward to
    // different places and a swapped operand order fails both checks.
    const Quaternion yaw = Quaternion::AngleAxis(90, Vector3::up());
    const Quaternion pitch = Quaternion::AngleAxis(90, Vector3::right());
    // Pitch first turns forward down; the yaw then leaves down alone.
    EXPECT_VEC3_EQ((yaw * pitch) * Vector3::forward(), Vector3::down(), 1e-6);
    // Yaw first turns forward right; the pitch then leaves right alone.
    EXPECT_VEC3_EQ((pitch * yaw) * Vector3::forward(), Vector3::right(), 1e-6);

    // The generator starts from a fixed seed, so a failing draw comes back on the next run.
    mathtest::Rng rng;
    for (int n = 0; n < 50; ++n) {
        const Quaternion a = Quaternion::Euler(rng.Next(-180, 180), rng.Next(-180, 180), rng.Next(-180, 180));
        const Quaternion b = Quaternion::Euler(rng.Next(-180, 180), rng.Next(-180, 180), rng.Next(-180, 180));
        const Vector3 v{rng.Next(-2, 2), rng.Next(-2, 2), rng.Next(-2, 2)};
        // Composing and then rotating must equal rotating twice, with b first. The two sides round
        // differently on components up to 2, hence a wider tolerance than for the unit axes above.
        EXPECT_VEC3_EQ((a * b) * v, a * (b * v), 1e-5);
    }
}

// Each case fixes the sign of a turn, which a right-handed convention would get backwards.
TEST(QuaternionRotation, AxisTurnsInTheLeftHandedFrame) {
    struct Case {
        Quaternion q;
        Vector3 in, want;
    } cases[] = {
        {Quaternion::Euler(0, 90, 0), Vector3::forward(), Vector3::right()},
        {Quaternion::Euler(0, -90, 0), Vector3::forward(), Vector3::left()},
        {Quaternion::Euler(90, 0, 0), Vector3::forward(), Vector3::down()},
        {Quaternion::Euler(0, 0, 90), Vector3::right(), Vector3::up()},
        {Quaternion::Euler(0, 180, 0), {1, 2, 3}, {-1, 2, -3}},
        // 120 degrees about the diagonal cycles the axes x -> y -> z.
        {Quaternion::AngleAxis(120, {1, 1, 1}), Vector3::right(), Vector3::up()},
        {Quaternion::AngleAxis(120, {2, 2, 2}), Vector3::up(), Vector3::forward()},
        {Quaternion::AngleAxis(77, Vector3::zero()), {1, 2, 3}, {1, 2, 3}},
    };
    // The (2, 2, 2) axis must act like (1, 1, 1), so AngleAxis may not use the axis at its raw
    // length. A zero axis gives no direction to turn about and must leave the vector unchanged,
    // whatever the angle.
    for (const auto& c : cases) EXPECT_VEC3_EQ(c.q * c.in, c.want, 1e-6);

    // The accessors must return the rotated axes, not the world ones. After a quarter yaw, forward
    // points right, right points back, and up stays because it is the axis of the turn.
    const Quaternion q = Quaternion::Euler(0, 90, 0);
    EXPECT_VEC3_EQ(q.forward(), Vector3::right(), 1e-6);
    EXPECT_VEC3_EQ(q.right(), Vector3::back(), 1e-6);
    EXPECT_VEC3_EQ(q.up(), Vector3::up(), 1e-6);
}

TEST(QuaternionEuler, IsYawTimesPitchTimesRoll) {
    // Each triple is x, y, z in degrees. The angles run past 180 and close to a vertical pitch,
    // and the single-axis triple shows an error that belongs to pitch alone.
    const float triples[][3] = {{30, 40, 50}, {-70, 10, 100}, {89, -120, 15}, {200, 300, -45}, {0, 0, 0}, {15, 0, 0}};
    for (const auto& t : triples) {
        SCOPED_TRACE(testing::Message() << t[0] << ", " << t[1] << ", " << t[2]);
        // Matrices act from right to left, so the roll about z comes first, then the pitch about
        // x, then the yaw about y. Any other order fails on the triples with several nonzero
        // angles.
        EXPECT_ROTATION_EQ(Quaternion::Euler(t[0], t[1], t[2]), M3::Ry(t[1]) * M3::Rx(t[0]) * M3::Rz(t[2]), 1e-6);
        EXPECT_ROTATION_EQ(Quaternion::Euler(Vector3{t[0], t[1], t[2]}), M3::Ry(t[1]) * M3::Rx(t[0]) * M3::Rz(t[2]),
                           1e-6);
    }
}

TEST(QuaternionAngleAxis, MatchesAxisMatricesAndDecomposes) {
    EXPECT_ROTATION_EQ(Quaternion::AngleAxis(35, Vector3::right()), M3::Rx(35), 1e-6);
    // An axis of length 4 must give the same turn as the unit axis.
    EXPECT_ROTATION_EQ(Quaternion::AngleAxis(-35, Vector3::up() * 4.0f), M3::Ry(-35), 1e-6);
    EXPECT_ROTATION_EQ(Quaternion::AngleAxis(35, Vector3::forward()), M3::Rz(35), 1e-6);

    // The read-back does not fold the angle to the shorter way: it spans 0 to 360 with the axis
    // following the vector part. A turn of -90 about up therefore reads as +90 about down.
    struct Case {
        Quaternion q;
        float angle;
        Vector3 axis;
    } cases[] = {
        {AxisQuat(90, 0, 1, 0), 90, Vector3::up()},
        {AxisQuat(-90, 0, 1, 0), 90, Vector3::down()},
        {AxisQuat(270, kH, kH, 0), 270, {kH, kH, 0}},   // negative w reads above 180
        {{0, 2, 0, 0}, 180, Vector3::up()},             // normalised before reading
        {Quaternion::identity(), 0, Vector3::right()},  // no rotation: axis +x
        {{0, 0, 0, -1}, 360, Vector3::right()},
    };
    for (const auto& c : cases) {
        // The start value -1 matches no expected angle, so a call that leaves the output unwritten
        // fails.
        float angle = -1;
        Vector3 axis;
        c.q.ToAngleAxis(angle, axis);
        EXPECT_NEAR(angle, c.angle, 1e-4);
        EXPECT_VEC3_EQ(axis, c.axis, 1e-6);
    }
}

TEST(QuaternionEulerAngles, ReadsBackIntoZeroTo360) {
    // Whole turns drop out first: 370 reads as 10, -370 + 720 as 350, and 725 - 720 as 5.
    struct Case {
        Vector3 in, want;
    } cases[] = {
        {{10, 20, 30}, {10, 20, 30}},
        {{-10, 0, 0}, {350, 0, 0}},
        {{0, -30, 0}, {0, 330, 0}},
        {{0, 0, -10}, {0, 0, 350}},
        {{370, -370, 725}, {10, 350, 5}},
        {{0, 0, 0}, {0, 0, 0}},
        {{-45, 180, 179}, {315, 180, 179}},
        // Pitch beyond 90 is read as 180 - pitch with y and z turned half way: Ry(180) Rx(80) Rz(180)
        // sends forward to (0, -sin 80, -cos 80) and up to (0, -cos 80, sin 80), as Rx(100) does.
        {{100, 0, 0}, {80, 180, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << ", " << c.in.y << ", " << c.in.z);
        // The matcher compares components without wrapping, so a zero angle that read back as
        // 359.9999 would fail here even though it is nearly the same turn.
        EXPECT_VEC3_EQ(Quaternion::Euler(c.in).eulerAngles(), c.want, 2e-4);
    }
    // A non-unit quaternion reads as its rotation.
    const Quaternion q = Quaternion::Euler(10, 20, 30);
    // A factor of 3 on all four components changes the length but not the rotation, so the angles
    // must not change.
    EXPECT_VEC3_EQ((Quaternion{q.x * 3, q.y * 3, q.z * 3, q.w * 3}).eulerAngles(), Vector3(10, 20, 30), 2e-4);
    // The all-zero quaternion has no rotation to read. It must give exact zeros, and a NaN from
    // dividing by its length would fail.
    EXPECT_VEC3_EQ((Quaternion{0, 0, 0, 0}).eulerAngles(), Vector3::zero(), 0);
}

TEST(QuaternionEulerAngles, GimbalLockPutsTheTurnInY) {
    // At pitch +90 only y - z is defined, at -90 only y + z; z reads 0.
    struct Case {
        // Traced by hand: 30 - 10 = 20, 0 - 45 = -45 which wraps to 315, 30 + 10 = 40, and -50 +
        // 20 = -30 which wraps to 330. A pitch of 270 is the same as -90, so it follows the sum
        // rule.
        Vector3 in, want;
    } cases[] = {
        {{90, 30, 10}, {90, 20, 0}},
        {{90, 0, 45}, {90, 315, 0}},
        {{-90, 30, 10}, {270, 40, 0}},
        {{270, -50, 20}, {270, 330, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << ", " << c.in.y << ", " << c.in.z);
        // The tolerance is ten times that of the ordinary read-back. The sine of the pitch is flat
        // at 90 degrees, so a small rounding in it moves the angle much further.
        EXPECT_VEC3_EQ(Quaternion::Euler(c.in).eulerAngles(), c.want, 2e-3);
    }
}

TEST(QuaternionEulerAngles, RoundTripsTheRotation) {
    mathtest::Rng rng;
    std::vector<Quaternion> qs;
    for (int n = 0; n < 300; ++n) {
        qs.push_back(Quaternion::Euler(rng.Next(-360, 360), rng.Next(-360, 360), rng.Next(-360, 360)));
        // Arbitrary axes reach rotations that were not built from Euler angles, so the read-back
        // cannot merely recover its own input.
        qs.push_back(Quaternion::AngleAxis(rng.Next(-360, 360), {rng.Next(-1, 1), rng.Next(-1, 1), rng.Next(-1, 1)}));
    }
    // Near and at gimbal lock.
    const float offsets[] = {0.0f, 1e-5f, 1e-4f, 1e-3f, 0.01f, 0.1f, 1.0f};
    // Floats near 90 are about 7.6e-6 apart, so an offset of 1e-5 still moves the pitch by one
    // step, while 1e-6 would round back to 90. The offsets approach the lock from both sides, at
    // both poles.
    for (float off : offsets) {
        for (float pitch : {90.0f - off, 90.0f + off, -90.0f - off, -90.0f + off}) {
            for (int n = 0; n < 20; ++n) qs.push_back(Quaternion::Euler(pitch, rng.Next(-180, 180), rng.Next(-180, 180)));
        }
    }
    for (const Quaternion& q : qs) {
        const Vector3 e = q.eulerAngles();
        // The upper bound is strict for a reason: a tiny negative angle such as -1e-6 plus 360
        // rounds to exactly 360 in float, and that must come out as 0.
        for (float a : {e.x, e.y, e.z}) {
            EXPECT_GE(a, 0.0f);
            EXPECT_LT(a, 360.0f);
        }
        // Rotations are compared, not angles, since several triples describe one rotation. The
        // rebuilt quaternion may also come out as -q, which this matcher accepts.
        EXPECT_QUAT_EQ(Quaternion::Euler(e), q, 3e-6) << "angles " << e.x << ", " << e.y << ", " << e.z;
    }
}

TEST(QuaternionLookRotation, AimsForwardAndKeepsUpInPlane) {
    // The last forward is only about 0.57 degrees from vertical, the hard case for world up. No
    // forward here is parallel to any of the ups, so the length lp below is not zero.
    const Vector3 forwards[] = {{1, 0, 0}, {0, 0, -3}, {1, 2, 3}, {-0.2f, -0.9f, 0.1f}, {0, 0.999f, 0.01f}};
    const Vector3 ups[] = {Vector3::up(), {0.3f, 1, -0.2f}, {1, 0, 0.5f}};
    for (Vector3 f : forwards) {
        for (Vector3 u : ups) {
            SCOPED_TRACE(testing::Message() << "f " << f.x << "," << f.y << "," << f.z << " u " << u.x << "," << u.y << "," << u.z);
            const Quaternion q = Quaternion::LookRotation(f, u);
            // +y goes to the part of u perpendicular to f, normalised (in double: near-parallel inputs cancel).
            const double lf = std::sqrt((double)f.x * f.x + (double)f.y * f.y + (double)f.z * f.z);
            const double fx = f.x / lf, fy = f.y / lf, fz = f.z / lf;
            const double d = u.x * fx + u.y * fy + u.z * fz;
            // Removing the part of u along f leaves the direction +y must take. For f near (0, 1,
            // 0.01) and world up, py is about 1 - 0.9999 = 0.0001, where float subtraction would
            // lose most of its digits.
            const double px = u.x - fx * d, py = u.y - fy * d, pz = u.z - fz * d;
            const double lp = std::sqrt(px * px + py * py + pz * pz);
            const Vector3 fn{(float)fx, (float)fy, (float)fz}, un{(float)(px / lp), (float)(py / lp), (float)(pz / lp)};
            EXPECT_VEC3_EQ(q * Vector3::forward(), fn, 2e-6);
            // Checking forward alone would leave the roll about it free; the up check fixes it.
            EXPECT_VEC3_EQ(q * Vector3::up(), un, 2e-6);
            EXPECT_NEAR(Quaternion::Dot(q, q), 1.0, 1e-6);
        }
    }
    // With no second argument, up must act as +y: aiming right is then a pure yaw of 90 without
    // roll.
    EXPECT_QUAT_EQ(Quaternion::LookRotation(Vector3::right()), AxisQuat(90, 0, 1, 0), 1e-6);
    EXPECT_QUAT_EQ(Quaternion::LookRotation(Vector3::back()), AxisQuat(180, 0, 1, 0), 1e-6);
    // Forward stays on +z and only up moves, from +y to -x, which is a roll of +90.
    EXPECT_QUAT_EQ(Quaternion::LookRotation({0, 0, 5}, {-1, 0, 0}), AxisQuat(90, 0, 0, 1), 1e-6);
}

TEST(QuaternionLookRotation, DegenerateInputs) {
    struct Case {
        Vector3 f, u;
        Quaternion want;
    } cases[] = {
        {Vector3::zero(), Vector3::up(), Quaternion::identity()},
        {{0, 0, 1e-6f}, Vector3::up(), Quaternion::identity()},
        // Forward parallel to up, or no up: the shortest turn of +z onto forward.
        {Vector3::up(), Vector3::up(), {-kH, 0, 0, kH}},       // -90 about x: +z up, +y to back
        {{0, -2, 0}, Vector3::up(), {kH, 0, 0, kH}},           // +90 about x: +z down
        {{3, 0, 0}, Vector3::zero(), {0, kH, 0, kH}},          // +90 about y
        {{0, 0, -1}, {0, 0, 1}, {0, 1, 0, 0}},                 // half turn about up
    };
    // In the last case forward is opposite to +z, so no single shortest arc exists and the half
    // turn about up is the expected choice. Its w is 0, so either sign of the quaternion is right.
    for (const auto& c : cases) EXPECT_QUAT_EQ(Quaternion::LookRotation(c.f, c.u), c.want, 1e-6);
}

TEST(QuaternionFromToRotation, ShortestArc) {
    // The cases cover a right angle, unequal lengths, parallel vectors, and two pairs just short
    // of opposite, where the cross product nearly vanishes.
    struct Case {
        Vector3 from, to;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}, {-3, 0.5f, 2}}, {{0, 0, 1}, {0.001f, 0, -1}}, {{5, 0, 0}, {0.2f, 0, 0}},
        {{0, 1, 0}, {1e-4f, -1, 1e-4f}},
    };
    for (const auto& c : cases) {
        const Quaternion q = Quaternion::FromToRotation(c.from, c.to);
        const Vector3 a = c.from / c.from.magnitude(), b = c.to / c.to.magnitude();
        EXPECT_VEC3_EQ(q * a, b, 2e-6);
        // The shortest arc turns about a x b (left unchanged) by the angle between them.
        const Vector3 axis = Vector3::Cross(a, b);
        // Many rotations take a to b, differing by a twist about b. Only the shortest one leaves a
        // x b in place. For the parallel pair the axis is zero and this holds trivially, so the
        // angle check below has to decide.
        EXPECT_VEC3_EQ(q * axis, axis, 2e-6);
        const double ax = c.from.x, ay = c.from.y, az = c.from.z, bx = c.to.x, by = c.to.y, bz = c.to.z;
        const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
        // The arc tangent stays accurate near 0 and 180 degrees, where the arc cosine of a dot
        // product does not. Both arguments scale with |from||to|, so the raw vectors need no
        // normalising.
        const double between = std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), ax * bx + ay * by + az * bz);
        // The absolute value folds q and -q together and keeps the angle within 0 to pi. For x to
        // y, w is cos 45, so both sides give pi/2.
        EXPECT_NEAR(2 * std::acos(std::fabs((double)q.w)), between, 1e-5);
    }
    EXPECT_QUAT_EQ(Quaternion::FromToRotation(Vector3::forward(), Vector3::right()), AxisQuat(90, 0, 1, 0), 1e-6);
    // Parallel and zero-length inputs must give exact identity, not a rotation close to it, hence
    // the zero tolerance.
    EXPECT_QUAT_EQ(Quaternion::FromToRotation({2, 2, 2}, {1, 1, 1}), Quaternion::identity(), 0);
    EXPECT_QUAT_EQ(Quaternion::FromToRotation(Vector3::zero(), Vector3::up()), Quaternion::identity(), 0);
    EXPECT_QUAT_EQ(Quaternion::FromToRotation(Vector3::up(), {0, 1e-6f, 0}), Quaternion::identity(), 0);
}

TEST(QuaternionFromToRotation, OppositeVectorsHalfTurnAboutUpMadePerpendicular) {
    struct Case {
        Vector3 from;
        Vector3 axis;  // expected axis of the half turn
    } cases[] = {
        {Vector3::forward(), Vector3::up()},       // a facing reversal is a pure yaw
        {Vector3::right(), Vector3::up()},
        {{3, 0, -4}, Vector3::up()},
        {Vector3::up(), Vector3::right()},         // vertical: about +x
        {{0, -2, 0}, Vector3::right()},
        {{1, 1, 0}, {-kH, kH, 0}},                 // up - (a.up) a = (-0.5, 0.5, 0), normalised
    };
    // Any axis perpendicular to the vector would reverse it, so the rotation check alone could not
    // fix the choice. The quaternion check does, and Vector3::Slerp between opposite directions is
    // expected to follow the same axis.
    for (const auto& c : cases) {
        const Quaternion q = Quaternion::FromToRotation(c.from, -c.from);
        EXPECT_QUAT_EQ(q, (Quaternion{c.axis.x, c.axis.y, c.axis.z, 0}), 1e-6);
        EXPECT_VEC3_EQ(q * c.from, -c.from, 1e-5);
    }
}

TEST(QuaternionAngle, DegreesWithTheNearIdentityCutoff) {
    const Quaternion id = Quaternion::identity();
    // The cutoff |dot| > 0.999999 is 2 acos(0.999999) = 0.16206 degrees.
    struct Case {
        Quaternion a, b;
        float want, tol;
    } cases[] = {
        {id, AxisQuat(90, 0, 1, 0), 90, 1e-4f},
        {id, AxisQuat(180, 1, 0, 0), 180, 1e-4f},
        {id, AxisQuat(270, 0, 0, 1), 90, 1e-4f},           // the shorter way
        {AxisQuat(30, 0, 1, 0), AxisQuat(-30, 0, 1, 0), 60, 1e-4f},
        {id, AxisQuat(0.16f, 0, 1, 0), 0, 0},
        {id, AxisQuat(0.1f, 1, 0, 0), 0, 0},
        {id, AxisQuat(0.17f, 0, 1, 0), 0.17f, 0.01f},
        {AxisQuat(40, 1, 0, 0), -AxisQuat(40, 1, 0, 0), 0, 0},  // q and -q
        {{0, 0, 0, 2}, id, 0, 0},                           // dot above 1 is clamped
    };
    // At 0.16 degrees the dot is cos 0.08 = 0.99999903, above the cutoff, so the result is exactly
    // 0. At 0.17 it is 0.9999989 and the angle is measured. One float step of 6e-8 in the dot
    // moves that angle by about 0.005 degrees, which explains the 0.01 tolerance.
    for (const auto& c : cases) EXPECT_NEAR(Quaternion::Angle(c.a, c.b), c.want, c.tol);
}

TEST(QuaternionSlerp, ShorterArcClampedAndExtrapolated) {
    const Quaternion id = Quaternion::identity();
    const Quaternion y90 = AxisQuat(90, 0, 1, 0);
    // Slerp clamps t to 0..1 while the unclamped form runs on: t = 4 over 40 degrees gives 160. In
    // the last case the negated end must be flipped first, then 10 + 1.2 * 10 = 22. For the 0.002
    // degree end, w rounds to 1 in float, so an angle taken from the float dot would be 0.
    struct Case {
        Quaternion got, want;
    } cases[] = {
        {Quaternion::Slerp(id, y90, 0.5f), AxisQuat(45, 0, 1, 0)},
        {Quaternion::Slerp(id, y90, 0.25f), AxisQuat(22.5, 0, 1, 0)},
        {Quaternion::Slerp(id, -y90, 0.5f), AxisQuat(45, 0, 1, 0)},          // -q is the same rotation
        {Quaternion::Slerp(id, AxisQuat(270, 0, 1, 0), 0.5f), AxisQuat(-45, 0, 1, 0)},  // shorter way
        {Quaternion::Slerp(id, y90, -1), id},
        {Quaternion::Slerp(id, y90, 2), y90},
        {Quaternion::Slerp({0, 0, 0, 2}, {0, 3 * kH, 0, 3 * kH}, 0.5f), AxisQuat(45, 0, 1, 0)},  // normalised
        {Quaternion::Slerp(id, AxisQuat(0.002, 1, 0, 0), 0.5f), AxisQuat(0.001, 1, 0, 0)},
        {Quaternion::Slerp(y90, y90, 0.3f), y90},
        {Quaternion::SlerpUnclamped(id, AxisQuat(30, 0, 1, 0), 2), AxisQuat(60, 0, 1, 0)},
        {Quaternion::SlerpUnclamped(id, AxisQuat(30, 0, 1, 0), -1), AxisQuat(-30, 0, 1, 0)},
        {Quaternion::SlerpUnclamped(id, AxisQuat(40, 1, 0, 0), 4), AxisQuat(160, 1, 0, 0)},
        {Quaternion::SlerpUnclamped(AxisQuat(10, 0, 0, 1), -AxisQuat(20, 0, 0, 1), 1.2f), AxisQuat(22, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_QUAT_EQ(c.got, c.want, 1e-6);
        // The component check lets each part drift by its tolerance; this one holds the length at
        // 1 for extrapolated and unnormalised inputs too.
        EXPECT_NEAR(Quaternion::Dot(c.got, c.got), 1.0, 1e-6);
    }
}

TEST(QuaternionLerp, NormalisedBlendAlongTheShorterArc) {
    const Quaternion id = Quaternion::identity();
    const Quaternion y90 = AxisQuat(90, 0, 1, 0);
    // normalise(0.75 (0,0,0,1) + 0.25 (0, s, 0, s)), s = sin 45.
    const double bx = 0.25 * kH, bw = 0.75 + 0.25 * kH, n = std::sqrt(bx * bx + bw * bw);
    // For t = 2 the blend is 2 y90 - id = (0, 2s, 0, 2s - 1), whose squared length is 4s^2 + (2s -
    // 1)^2 = 8s^2 - 4s + 1, the divisor used below.
    struct Case {
        Quaternion got, want;
    } cases[] = {
        {Quaternion::Lerp(id, y90, 0.5f), AxisQuat(45, 0, 1, 0)},
        {Quaternion::Lerp(id, y90, 0.25f), {0, (float)(bx / n), 0, (float)(bw / n)}},
        {Quaternion::Lerp(id, -y90, 0.5f), AxisQuat(45, 0, 1, 0)},
        {Quaternion::Lerp(id, y90, 3), y90},
        {Quaternion::Lerp(id, y90, -3), id},
        {Quaternion::LerpUnclamped(id, y90, 2), {0, (float)(2 * kH / std::sqrt(8 * kH * kH - 4 * kH + 1)), 0,
                                                 (float)((2 * kH - 1) / std::sqrt(8 * kH * kH - 4 * kH + 1))}},
    };
    for (const auto& c : cases) EXPECT_QUAT_EQ(c.got, c.want, 1e-6);
}

TEST(QuaternionRotateTowards, StepsByAtMostTheLimit) {
    const Quaternion id = Quaternion::identity();
    const Quaternion y90 = AxisQuat(90, 0, 1, 0);
    // The limit is in degrees: 30 of the 90 between the ends is a third of the way. A limit of 120
    // exceeds the distance and must stop at the target. With equal ends there is no angle to
    // divide the step by, and the input must come back exactly.
    EXPECT_QUAT_EQ(Quaternion::RotateTowards(id, y90, 30), AxisQuat(30, 0, 1, 0), 1e-5);
    EXPECT_QUAT_EQ(Quaternion::RotateTowards(id, y90, 120), y90, 1e-6);
    EXPECT_QUAT_EQ(Quaternion::RotateTowards(y90, y90, 5), y90, 0);
}

TEST(QuaternionInverseAndNormalize, EngineThresholds) {
    // Inverse is the plain conjugate, also for a non-unit quaternion.
    EXPECT_QUAT_EQ_SIGNED(Quaternion::Inverse({1, 2, 3, 4}), (Quaternion{-1, -2, -3, 4}), 0);
    // The conjugate undoes a rotation only at unit length, which Euler provides. For (1, 2, 3, 4)
    // a true inverse would also divide by the squared length 30.
    const Quaternion q = Quaternion::Euler(20, -50, 70);
    EXPECT_QUAT_EQ(q * Quaternion::Inverse(q), Quaternion::identity(), 1e-6);

    // The square of 1e-30 underflows to 0 in float, so its length cannot come from a plain float
    // sum of squares. Only the all-zero input falls back to identity.
    struct Case {
        Quaternion in, want;
    } cases[] = {
        {{0, 0, 0, 0}, Quaternion::identity()},
        {{1e-30f, 0, 0, 0}, {1, 0, 0, 0}},  // far below the vector rule's 1e-5, still normalised
        {{0, 0, 0, 1e-20f}, {0, 0, 0, 1}},
        {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {{0, -3, 0, 4}, {0, -0.6f, 0, 0.8f}},
    };
    // The static, copying and in-place forms must agree. The signed matcher makes sure that
    // normalising does not flip q to -q.
    for (const auto& c : cases) {
        EXPECT_QUAT_EQ_SIGNED(Quaternion::Normalize(c.in), c.want, 1e-7);
        EXPECT_QUAT_EQ_SIGNED(c.in.normalized(), c.want, 1e-7);
        Quaternion m = c.in;
        m.Normalize();
        EXPECT_QUAT_EQ_SIGNED(m, c.want, 1e-7);
    }
}

TEST(QuaternionEquality, DotAboveCutoff) {
    const Quaternion q = AxisQuat(40, 0, 1, 0);
    EXPECT_TRUE(q == q);
    EXPECT_TRUE(q == AxisQuat(40.05, 0, 1, 0));  // dot = cos(0.025 deg) > 0.999999
    // Half the difference is 0.25 degrees, and its cosine 0.9999905 lies below the cutoff.
    EXPECT_TRUE(q != AxisQuat(40.5, 0, 1, 0));
    // Here the dot is -1 and its sign counts, so q and -q are unequal although they rotate alike.
    // Angle, by contrast, reports 0 between them.
    EXPECT_TRUE(q != -q);
}

}  // namespace
