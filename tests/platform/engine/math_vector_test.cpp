// Vector semantics the solvers rely on: the engine's length and equality thresholds, angles, projections,
// direction slerp and the vector spring.
#include <gtest/gtest.h>

#include <cmath>

#include "math_test_support.hpp"
#include "platform/engine/vector.hpp"

namespace {

using engine::Vector2;
using engine::Vector3;
using engine::Vector4;

constexpr float kH = 0.70710678f;

TEST(VectorNormalize, ZeroAtOrBelowLength1e5) {
    // The cutoff includes its own value: a length of 1e-5 gives the zero vector, while 1.01e-5
    // gives a full unit vector. The third small case has both components below the cutoff and
    // tests the length, not a sum of components.
    struct Case {
        Vector3 in, want;
    } cases[] = {
        {{3, 4, 0}, {0.6f, 0.8f, 0}},
        {{0, 0, -7}, {0, 0, -1}},
        {{1e-5f, 0, 0}, {0, 0, 0}},
        {{6e-6f, 0, 6e-6f}, {0, 0, 0}},      // length 8.5e-6
        {{1.01e-5f, 0, 0}, {1, 0, 0}},
        {{0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_VEC3_EQ(c.in.normalized(), c.want, 1e-7);
        EXPECT_VEC3_EQ(Vector3::Normalize(c.in), c.want, 1e-7);
        // The in-place form works on a copy and must give the same result as the two forms that
        // return a value.
        Vector3 m = c.in;
        m.Normalize();
        EXPECT_VEC3_EQ(m, c.want, 1e-7);
    }
    // Vector2 and Vector4 must use the same inclusive cutoff, with exact zeros as the result.
    const Vector2 n2 = Vector2(0, 1e-5f).normalized();
    EXPECT_EQ(n2.x, 0.0f);
    EXPECT_EQ(n2.y, 0.0f);
    EXPECT_FLOAT_EQ(Vector2(0, -2).normalized().y, -1.0f);
    const Vector4 n4 = Vector4(0, 0, 0, 1e-5f).normalized();
    EXPECT_EQ(n4.w, 0.0f);
    EXPECT_FLOAT_EQ(Vector4(0, 0, 0, 2).normalized().w, 1.0f);
}

// Equality measures distance, so it is not transitive: steps of 9e-6 are equal one by one, but two
// of them in a row are not.
TEST(VectorEquality, SquaredDistanceBelow1e10) {
    EXPECT_TRUE(Vector3(0, 0, 0) == Vector3(7e-6f, 7e-6f, 0));   // 9.8e-11
    EXPECT_TRUE(Vector3(0, 0, 0) != Vector3(1.1e-5f, 0, 0));     // 1.21e-10
    EXPECT_TRUE(Vector3(1, 2, 3) == Vector3(1, 2, 3));
    EXPECT_TRUE(Vector2(0, 0) == Vector2(0, 9e-6f));
    EXPECT_TRUE(Vector2(0, 0) != Vector2(0, 1.1e-5f));
    EXPECT_TRUE(Vector4(0, 0, 0, 0) == Vector4(0, 0, 9e-6f, 0));
    EXPECT_TRUE(Vector4(0, 0, 0, 0) != Vector4(1.1e-5f, 0, 0, 0));
}

TEST(VectorCross, LeftHandedAxes) {
    EXPECT_VEC3_EQ(Vector3::Cross(Vector3::right(), Vector3::up()), Vector3::forward(), 0);
    EXPECT_VEC3_EQ(Vector3::Cross(Vector3::up(), Vector3::forward()), Vector3::right(), 0);
    EXPECT_VEC3_EQ(Vector3::Cross(Vector3::forward(), Vector3::right()), Vector3::up(), 0);
    // Swapping the operands negates the result. The inputs are only zeros and ones, so no rounding
    // arises and the tolerance can be 0.
    EXPECT_VEC3_EQ(Vector3::Cross(Vector3::up(), Vector3::right()), Vector3::back(), 0);
}

TEST(VectorAngle, DegreesWithClampAndTinyLengthCutoff) {
    struct Case {
        Vector3 a, b;
        float want;
    } cases[] = {
        {Vector3::right(), Vector3::up(), 90},
        {Vector3::right(), {1, 1, 0}, 45},
        {{2, 0, 0}, {-0.5f, 0, 0}, 180},
        {{0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, 0},   // cosine rounding above 1 is clamped, no NaN
        {Vector3::zero(), Vector3::up(), 0},
        {{1e-8f, 0, 0}, {0, 1e-8f, 0}, 0},              // sqrt(|a|^2 |b|^2) = 1e-16 < 1e-15
        {{1e-7f, 0, 0}, {0, 1e-7f, 0}, 90},             // 1e-14: measured
    };
    for (const auto& c : cases) EXPECT_NEAR(Vector3::Angle(c.a, c.b), c.want, 1e-4);
    // The angle has no sign in two dimensions either: (0, -3) lies 90 degrees from +x, not -90.
    EXPECT_NEAR(Vector2::Angle({1, 0}, {0, -3}), 90, 1e-4);
    EXPECT_EQ(Vector2::Angle({0, 0}, {0, -3}), 0);

    // The sign follows Cross(a, b) along the axis. Forward x right is up, so the up axis gives +90
    // and down gives -90. The axis (0, 2, 0) shows that its length does not matter.
    struct Signed {
        Vector3 a, b, axis;
        float want;
    } signedCases[] = {
        {Vector3::forward(), Vector3::right(), Vector3::up(), 90},    // yaw to the right is positive about up
        {Vector3::forward(), Vector3::left(), Vector3::up(), -90},
        {Vector3::forward(), Vector3::right(), Vector3::down(), -90},
        {Vector3::forward(), {1, 0, 1}, {0, 2, 0}, 45},
        {Vector3::forward(), Vector3::back(), Vector3::up(), 180},    // zero cross product counts as positive
    };
    for (const auto& c : signedCases) EXPECT_NEAR(Vector3::SignedAngle(c.a, c.b, c.axis), c.want, 1e-4);
}

TEST(VectorProjection, PlaneLineAndReflect) {
    // In every case onPlane and onLine add up to v. The normal need not be unit length: for (0,
    // -5, 0) the factor is -10 / 25 = -0.4, and -0.4 * -5 gives the 2 on the line.
    struct Case {
        Vector3 v, n, onPlane, onLine;
    } cases[] = {
        {{1, 2, 3}, Vector3::up(), {1, 0, 3}, {0, 2, 0}},
        {{1, 2, 3}, {0, -5, 0}, {1, 0, 3}, {0, 2, 0}},
        {{1, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}},
        {{1, 2, 3}, Vector3::zero(), {1, 2, 3}, {0, 0, 0}},
        // |n|^2 = 1e-40 is a subnormal above the smallest one: still a plane.
        {{1, 2, 3}, {1e-20f, 0, 0}, {0, 2, 3}, {1, 0, 0}},
        // |n|^2 underflows to 0: no plane, v unchanged.
        {{1, 2, 3}, {1e-24f, 0, 0}, {1, 2, 3}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_VEC3_EQ(Vector3::ProjectOnPlane(c.v, c.n), c.onPlane, 1e-6);
        EXPECT_VEC3_EQ(Vector3::Project(c.v, c.n), c.onLine, 1e-6);
    }
    // The dot with the normal is -1, so v - 2 * (-1) * up turns y from -1 to 1.
    EXPECT_VEC3_EQ(Vector3::Reflect({1, -1, 0}, Vector3::up()), Vector3(1, 1, 0), 0);
}

TEST(VectorSlerp, DirectionByAngleLengthLinear) {
    // Direction and length are blended apart. Halfway from length 2 to 4 gives 3 at 45 degrees,
    // where a straight blend would give (1, 0, 2). t is clamped, so 2 and -1 return the ends.
    // Parallel vectors have no angle to divide, and only the length moves.
    struct Case {
        Vector3 a, b;
        float t;
        Vector3 want;
    } cases[] = {
        {Vector3::right(), Vector3::forward(), 0.5f, {kH, 0, kH}},
        {{2, 0, 0}, {0, 0, 4}, 0.5f, {3 * kH, 0, 3 * kH}},
        {{2, 0, 0}, {0, 0, 4}, 0.25f, {2.5f * 0.92387953f, 0, 2.5f * 0.38268343f}},  // 22.5 degrees, length 2.5
        {{2, 0, 0}, {0, 0, 4}, 2, {0, 0, 4}},
        {{2, 0, 0}, {0, 0, 4}, -1, {2, 0, 0}},
        {Vector3::right(), {3, 0, 0}, 0.5f, {2, 0, 0}},
        {Vector3::zero(), {0, 2, 0}, 0.5f, {0, 1, 0}},          // no direction: linear
        // Opposite directions turn about FromToRotation's half-turn axis: up for a horizontal vector,
        // +x for a vertical one.
        {Vector3::forward(), Vector3::back(), 0.5f, Vector3::right()},
        {Vector3::up(), {0, -3, 0}, 0.5f, {0, 0, 2}},
    };
    // In the last case a quarter turn about +x takes up to forward, and the length halfway between
    // 1 and 3 is 2, which gives (0, 0, 2).
    for (const auto& c : cases) EXPECT_VEC3_EQ(Vector3::Slerp(c.a, c.b, c.t), c.want, 2e-6);
}

TEST(VectorHelpers, LerpMoveTowardsClampMinMax) {
    EXPECT_VEC3_EQ(Vector3::Lerp({0, 0, 0}, {2, 4, 6}, 0.5f), Vector3(1, 2, 3), 0);
    EXPECT_VEC3_EQ(Vector3::Lerp({0, 0, 0}, {2, 4, 6}, 1.5f), Vector3(2, 4, 6), 0);
    EXPECT_VEC3_EQ(Vector3::LerpUnclamped({0, 0, 0}, {2, 4, 6}, 1.5f), Vector3(3, 6, 9), 0);
    // The distance is 5, so one unit covers a fifth of it: (0, 0.6, 0.8). A step of 6 stops at the
    // target, and a negative step moves away from it.
    EXPECT_VEC3_EQ(Vector3::MoveTowards({0, 0, 0}, {0, 3, 4}, 1), Vector3(0, 0.6f, 0.8f), 1e-6);
    EXPECT_VEC3_EQ(Vector3::MoveTowards({0, 0, 0}, {0, 3, 4}, 6), Vector3(0, 3, 4), 0);
    EXPECT_VEC3_EQ(Vector3::MoveTowards({0, 0, 0}, {0, 3, 4}, -1), Vector3(0, -0.6f, -0.8f), 1e-6);
    EXPECT_VEC3_EQ(Vector3::ClampMagnitude({0, 3, 4}, 2.5f), Vector3(0, 1.5f, 2), 1e-6);
    EXPECT_VEC3_EQ(Vector3::ClampMagnitude({0, 3, 4}, 9), Vector3(0, 3, 4), 0);
    EXPECT_VEC3_EQ(Vector3::Min({1, 5, -2}, {3, 0, -1}), Vector3(1, 0, -2), 0);
    EXPECT_VEC3_EQ(Vector3::Max({1, 5, -2}, {3, 0, -1}), Vector3(3, 5, -1), 0);
    EXPECT_FLOAT_EQ(Vector3::Distance({1, 1, 1}, {1, 4, 5}), 5);
    EXPECT_FLOAT_EQ(Vector2::Distance({1, 1}, {4, 5}), 5);
    // Vector2 and Vector4 are checked on one component each: t = 2 clamps to the end value 4, and
    // a quarter of 8 is 2.
    EXPECT_FLOAT_EQ(Vector2::Lerp({0, 0}, {2, 4}, 2).y, 4);
    EXPECT_FLOAT_EQ(Vector4::Lerp({0, 0, 0, 0}, {2, 4, 6, 8}, 0.25f).w, 2);
}

TEST(VectorSmoothDamp, ConvergesWithoutOvershootAndLimitsSpeedByLength) {
    const Vector3 target{1, 2, 2};
    Vector3 pos = Vector3::zero(), vel = Vector3::zero();
    // The target (1, 2, 2) has length 3, so this is a unit vector and the dot below is the signed
    // distance still to go.
    const Vector3 dir = target / 3.0f;
    for (int frame = 0; frame < 600; ++frame) {
        // vel is read and updated by each call, so the same variable must be carried from frame to
        // frame. The 600 frames make 10 seconds, over 33 smoothing times.
        pos = Vector3::SmoothDamp(pos, target, vel, 0.3f, 1.0f / 60.0f);
        // A negative value means the position has passed the target; the margin allows only for
        // rounding. ASSERT stops at the first such frame, so later frames do not bury it.
        ASSERT_GE(Vector3::Dot(target - pos, dir), -1e-6f) << "passed the target at frame " << frame;
    }
    EXPECT_VEC3_EQ(pos, target, 1e-5);
    EXPECT_LT(vel.magnitude(), 1e-3f);

    // Far target along a diagonal: the spring settles at maxSpeed along the line, not maxSpeed per axis.
    const float maxSpeed = 2.0f, dt = 1.0f / 60.0f;
    pos = Vector3::zero();
    vel = Vector3::zero();
    float speed = 0;
    // Four seconds at 2 units per second cover at most 8 of the 173 units, so the limit is still
    // active at the last frame.
    for (int frame = 0; frame < 240; ++frame) {
        const Vector3 next = Vector3::SmoothDamp(pos, {100, 100, 100}, vel, 0.25f, maxSpeed, dt);
        // Speed is measured from the positions, not read from vel, so the limit is checked on the
        // actual movement.
        speed = (next - pos).magnitude() / dt;
        ASSERT_LE(speed, maxSpeed * 1.01f);
        pos = next;
    }
    // The discrete spring settles slightly below the cap (2 / (2 + 0.48 x + 0.235 x^2) of it, x = omega dt);
    // a per-axis limit would give sqrt(3) times the cap.
    EXPECT_NEAR(speed, maxSpeed, 0.1f);
}

TEST(VectorSmoothDamp, SnapsOnOvershootAndStaysFiniteAtZeroStep) {
    // A velocity that carries past the target snaps to it with zero velocity.
    Vector3 vel{0, 0, 50};
    // At speed 50 a step of 0.1 would cover 5 units with only 1 to go. The velocity must be
    // cleared too, or the next call would carry the position past the target.
    Vector3 out = Vector3::SmoothDamp({0, 0, 0}, {0, 0, 1}, vel, 0.1f, 0.1f);
    EXPECT_VEC3_EQ(out, Vector3(0, 0, 1), 0);
    EXPECT_VEC3_EQ(vel, Vector3::zero(), 0);

    vel = {1, 2, 3};
    // With no time elapsed the position must not move. A velocity computed as distance over dt
    // would be 0 / 0 here, so the test asks that it be finite and leaves its value open.
    out = Vector3::SmoothDamp({4, 5, 6}, {0, 0, 0}, vel, 0.2f, 0.0f);
    EXPECT_VEC3_EQ(out, Vector3(4, 5, 6), 0);
    EXPECT_TRUE(vel.isFinite());
    vel = {1, 2, 3};
    // The smoothing time is zero as well and the position is already on the target, so both
    // possible divisors vanish at once.
    out = Vector3::SmoothDamp({4, 5, 6}, {4, 5, 6}, vel, 0.0f, 0.0f);
    EXPECT_TRUE(out.isFinite());
    EXPECT_TRUE(vel.isFinite());
}

}  // namespace
