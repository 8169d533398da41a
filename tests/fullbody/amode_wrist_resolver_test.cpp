// The double-precision palm frame: basis to quaternion round trips on every branch, the qualities of
// a flat hand facing the camera and seen edge-on, the forearm frame and the degenerate palms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fullbody/amode_wrist_resolver.hpp"
#include "platform/engine/quaternion.hpp"

namespace Orvat::AmodeWristResolver {
namespace {

Vec3 Axis(Quat q, Vec3 v) { return Quat::Rotate(q, v); }

double DotAbs(Quat a, Quat b) { return std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w); }

Quat FromEngine(engine::Quaternion q) { return {q.x, q.y, q.z, q.w}; }

TEST(AmodeWristResolver, FromBasisRoundTripsOnEveryBranch) {
    const double s = std::sqrt(0.5);
    const Quat cases[] = {
        Quat::Identity(),
        {0.0, 0.0, s, s},                               // 90 degrees about z: the trace is largest
        {1.0, 0.0, 0.0, 0.0},                           // half turns: x, y and z diagonal entries largest
        {0.0, 1.0, 0.0, 0.0},
        {0.0, 0.0, 1.0, 0.0},
        FromEngine(engine::Quaternion::Euler(170.0f, 10.0f, -5.0f)),
        FromEngine(engine::Quaternion::Euler(-35.0f, 120.0f, 60.0f)),
        FromEngine(engine::Quaternion::Euler(10.0f, -175.0f, 172.0f)),
    };
    for (const Quat& q : cases) {
        SCOPED_TRACE(testing::Message() << q.x << " " << q.y << " " << q.z << " " << q.w);
        const Quat n = Quat::NormalizeOrIdentity(q);
        const Quat back = Quat::FromBasis(Axis(n, {1, 0, 0}), Axis(n, {0, 1, 0}), Axis(n, {0, 0, 1}));
        EXPECT_NEAR(DotAbs(back, n), 1.0, 1e-12);
    }
    // The rotation of the basis maps the unit axes onto it, as the engine's quaternions do.
    const engine::Quaternion e = engine::Quaternion::Euler(30.0f, 40.0f, 50.0f);
    const engine::Vector3 ex = e * engine::Vector3(1, 0, 0);
    const Vec3 dx = Axis(FromEngine(e), {1, 0, 0});
    EXPECT_NEAR(dx.x, ex.x, 1e-6);
    EXPECT_NEAR(dx.y, ex.y, 1e-6);
    EXPECT_NEAR(dx.z, ex.z, 1e-6);
}

TEST(AmodeWristResolver, InverseAndNormaliseGuards) {
    const Quat q{0.0, 0.0, 2.0, 0.0};  // not unit: the inverse divides by the squared norm
    const Quat inv = Quat::Inverse(q);
    EXPECT_DOUBLE_EQ(inv.z, -0.5);
    const Quat one = q * inv;
    EXPECT_NEAR(one.w, 1.0, 1e-15);
    Quat out;
    EXPECT_FALSE(Quat::TryNormalize({1e-13, 0, 0, 0}, out));
    EXPECT_EQ(out.w, 1.0);
    EXPECT_FALSE(Quat::TryNormalize({std::numeric_limits<double>::quiet_NaN(), 0, 0, 1}, out));
    Vec3 v;
    EXPECT_FALSE(Vec3::TryNormalize({1e-13, 0, 0}, v, 1e-12));
    EXPECT_EQ(v.x, 0.0);
}

// A flat palm: wrist at the origin, knuckles spread along `side`, fingers along `forward`.
PalmPoints FlatPalm(Vec3 forward, Vec3 side) {
    return {Vec3::Zero(), 0.9 * forward - 0.3 * side, 1.0 * forward - 0.1 * side, 0.95 * forward + 0.1 * side,
            0.85 * forward + 0.3 * side};
}

TEST(AmodeWristResolver, FlatHandFacingTheCameraIsFaceOnWithFullConsensus) {
    PalmFrame frame;
    ASSERT_TRUE(TryBuildPalmFrame(FlatPalm({0, 1, 0}, {1, 0, 0}), Quat::Identity(), true, Vec3::Forward(), frame));
    EXPECT_TRUE(frame.valid);
    EXPECT_NEAR(frame.faceOn, 1.0, 1e-12);
    EXPECT_NEAR(frame.triangleConsensus, 1.0, 1e-12);
    // The knuckle width (0.05 forward, -0.4 side) keeps its side part through the projection.
    EXPECT_NEAR(frame.geometryQuality, 0.4 / std::sqrt(0.05 * 0.05 + 0.4 * 0.4), 1e-12);
    EXPECT_NEAR(frame.forward.y, 1.0, 1e-3);  // the mean knuckle direction, nearly up
    // index knuckle at -0.3 side: the width (a5 + a9) - (a13 + a17) points to -x.
    EXPECT_LT(frame.side.x, -0.99);
    // legacyCondition: sin of the angle between wrist-index and wrist-middle.
    const double c = Vec3::Cross({-0.3, 0.9, 0}, {-0.1, 1.0, 0}).Magnitude() /
                     (Vec3{-0.3, 0.9, 0}.Magnitude() * Vec3{-0.1, 1.0, 0}.Magnitude());
    EXPECT_NEAR(frame.legacyCondition, c, 1e-12);
    // The rotation carries x, y, z onto side, normal and forward.
    const Vec3 z = Axis(frame.rotation, {0, 0, 1});
    EXPECT_NEAR(Vec3::Dot(z, frame.forward), 1.0, 1e-12);
    const Vec3 y = Axis(frame.rotation, {0, 1, 0});
    EXPECT_NEAR(Vec3::Dot(y, frame.normal), 1.0, 1e-12);

    // The same palm seen edge-on (palm plane containing the camera axis).
    ASSERT_TRUE(TryBuildPalmFrame(FlatPalm({0, 1, 0}, {0, 0, 1}), Quat::Identity(), true, Vec3::Forward(), frame));
    EXPECT_NEAR(frame.faceOn, 0.0, 1e-12);
    EXPECT_NEAR(frame.triangleConsensus, 1.0, 1e-12);
}

TEST(AmodeWristResolver, WorldPointsAreTakenIntoTheForearmFrame) {
    // A palm facing the camera in world space, under a forearm turned 90 degrees about x: in forearm
    // space both the palm and the camera axis turn, so the palm still faces the camera.
    const double s = std::sqrt(0.5);
    const Quat forearm{s, 0.0, 0.0, s};
    PalmFrame world, local;
    ASSERT_TRUE(TryBuildPalmFrame(FlatPalm({0, 1, 0}, {1, 0, 0}), forearm, false, {0, 0, 2}, world));
    EXPECT_NEAR(world.faceOn, 1.0, 1e-12);
    const Quat back = Quat::Inverse(forearm);
    EXPECT_NEAR(Vec3::Dot(world.forward, Axis(back, {0, 1, 0})), 1.0, 1e-3);
    ASSERT_TRUE(TryBuildPalmFrame(FlatPalm({0, 1, 0}, {1, 0, 0}), Quat::Identity(), true, Vec3::Zero(), local));
    EXPECT_NEAR(local.faceOn, 1.0, 1e-12);  // a camera forward that does not normalise counts as +z
}

TEST(AmodeWristResolver, DegeneratePalmsFail) {
    PalmFrame frame;
    PalmPoints collinear{Vec3::Zero(), {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}};
    EXPECT_FALSE(TryBuildPalmFrame(collinear, Quat::Identity(), true, Vec3::Forward(), frame));
    EXPECT_FALSE(frame.valid);
    PalmPoints nan = FlatPalm({0, 1, 0}, {1, 0, 0});
    nan.p13.z = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(TryBuildPalmFrame(nan, Quat::Identity(), true, Vec3::Forward(), frame));
    PalmPoints ok = FlatPalm({0, 1, 0}, {1, 0, 0});
    EXPECT_FALSE(TryBuildPalmFrame(ok, {0, 0, 0, 0}, false, Vec3::Forward(), frame));  // forearm does not normalise
    PalmFrame invalid;
    EXPECT_FALSE(ValidateFrame(invalid));
}

}  // namespace
}  // namespace Orvat::AmodeWristResolver
