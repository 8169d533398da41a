/*
 * Checks how keyframed bone rotations are timed, sampled and looked up. A playback time is first
 * brought into the clip's length, by wrapping or clamping, and a curve is then sampled at a local
 * time between its keys. Rotations are compared as rotations, not component by component, because
 * a quaternion and its negative turn a bone the same way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "humanoid_test_support.hpp"
#include "platform/engine/animation.hpp"

namespace {

using engine::AnimationClip;
using humanoidtest::AxisAngle;

TEST(AnimationClip, LocalTimeWrapsLoopsAndClampsOthers) {
    const AnimationClip loop("loop", 2.0f, true);
    const AnimationClip once("once", 2.0f, false);
    // With a length of 2, time 4.5 wraps to 4.5 - 2 * 2 = 0.5 when looping and stops at 2
    // otherwise. Time -0.5 wraps forward to 1.5 or clamps to 0. NaN has no place in the clip and
    // gives 0 for both.
    const struct {
        double time;
        float looping, clamped;
    } cases[] = {
        {0.0, 0.0f, 0.0f}, {0.5, 0.5f, 0.5f}, {2.0, 0.0f, 2.0f}, {4.5, 0.5f, 2.0f},
        {-0.5, 1.5f, 0.0f}, {1e6 + 0.25, 0.25f, 2.0f},
        {std::numeric_limits<double>::quiet_NaN(), 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(loop.LocalTime(c.time), c.looping, 1e-5f) << c.time;
        EXPECT_NEAR(once.LocalTime(c.time), c.clamped, 1e-5f) << c.time;
    }
    // A clip without length can't be wrapped, since that would divide by zero, so the result is
    // fixed at 0.
    EXPECT_EQ(AnimationClip("empty", 0.0f, true).LocalTime(1.0), 0.0f);
}

TEST(AnimationClip, SampleHoldsTheEndsAndSlerpsBetweenKeys) {
    // The first two keys span 0.5 to 1.5, so time 1.25 lies at (1.25 - 0.5) / 1.0 = 0.75 of the
    // way, and 0.75 of 90 degrees is 67.5.
    engine::BoneRotationCurve curve{engine::HumanBodyBones::LeftUpperArm,
                                    {{0.5f, AxisAngle(0, 0, 0, 1)}, {1.5f, AxisAngle(90, 0, 0, 1)}, {2.0f, AxisAngle(90, 1, 0, 0)}}};
    const struct {
        float t;
        engine::Quaternion expected;
    } cases[] = {
        {0.0f, AxisAngle(0, 0, 0, 1)},    // before the first key
        {0.5f, AxisAngle(0, 0, 0, 1)},    // on a key
        {1.0f, AxisAngle(45, 0, 0, 1)},   // half way along one axis
        {1.25f, AxisAngle(67.5, 0, 0, 1)},
        {1.5f, AxisAngle(90, 0, 0, 1)},
        {3.0f, AxisAngle(90, 1, 0, 0)},   // after the last key
    };
    for (const auto& c : cases) EXPECT_SAME_ROTATION(AnimationClip::Sample(curve, c.t), c.expected, 1e-3) << c.t;
    // Between keys that are a half turn apart in sign only, the shorter arc stays put.
    curve.keys = {{0.0f, AxisAngle(30, 0, 1, 0)}, {1.0f, -AxisAngle(30, 0, 1, 0)}};
    // Blending the two values without first flipping one sign would pass through zero half way,
    // which is no rotation.
    EXPECT_SAME_ROTATION(AnimationClip::Sample(curve, 0.5f), AxisAngle(30, 0, 1, 0), 1e-3);
    EXPECT_SAME_ROTATION(AnimationClip::Sample(engine::BoneRotationCurve{}, 1.0f), engine::Quaternion::identity(), 0.0);
}

TEST(AnimationClip, CurvesAreFoundAndReplacedByBone) {
    AnimationClip clip("c", 1.0f, true);
    clip.SetCurve(engine::HumanBodyBones::Head, {{0.0f, AxisAngle(10, 0, 1, 0)}});
    clip.SetCurve(engine::HumanBodyBones::Head, {{0.0f, AxisAngle(20, 0, 1, 0)}});
    ASSERT_EQ(clip.curves().size(), 1u);
    EXPECT_SAME_ROTATION(clip.FindCurve(engine::HumanBodyBones::Head)->keys[0].value, AxisAngle(20, 0, 1, 0), 1e-4);
    EXPECT_EQ(clip.FindCurve(engine::HumanBodyBones::Neck), nullptr);

    engine::AnimatorController controller("ctl");
    controller.AddState("Idle", std::make_shared<const AnimationClip>(clip));
    controller.AddState("Wave", nullptr);
    // A state without a clip still counts and takes the next index. State names are
    // case-sensitive, and -1 means not found.
    EXPECT_EQ(controller.FindState("Wave"), 1);
    EXPECT_EQ(controller.FindState("idle"), -1);
}

}  // namespace
