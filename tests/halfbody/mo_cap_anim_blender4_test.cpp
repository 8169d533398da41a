/*
 * Checks how the blender mixes a tracked and an idle rig into an output rig, bone by bone.
 * Landmark visibilities, hand confidences and the turn of a legacy rig's hips become weights that
 * place a target between the idle and tracked rotations; a filter and an optional dead zone decide
 * how far the output follows it. Tests set these inputs, step the world and read the output bones,
 * or call the blender directly for weights, damping and binding.
 */
#include "halfbody/mo_cap_anim_blender4.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blend_rig_fixture.hpp"
#include "platform/engine/log.hpp"

namespace blend_test {
namespace {

using B = HumanBodyBones;

class BlenderTest : public BlendRigTest {
protected:
    void SetUp() override {
        // The base set-up has to run before the lines below write to blender. With both filters at
        // 0, a single step reaches the target.
        BlendRigTest::SetUp();
        // Unsmoothed: the written rotation is the blend target itself.
        blender->useLegacySlerp = true;
        blender->bodyFilter = 0.0f;
        blender->handFilter = 0.0f;
    }
    // Tracked bone turned by `degrees` about an axis off every principal one; idle bone at identity.
    void TurnTracked(B bone, float degrees) {
        Bone(tracked, bone)->SetLocalRotation(Quaternion::AngleAxis(degrees, kAxis));
    }
    // Measured from identity, which is also the idle pose, so 40 tracked degrees at weight 0.25
    // read 10. The angle has no sign: a turn the wrong way reads the same.
    float OutputDegrees(B bone) const { return DegreesBetween(Quaternion::identity(), Bone(output, bone)->localRotation()); }

    const Vector3 kAxis = Vector3(0.3f, 1.0f, 0.2f).normalized();
};

// The expected weights lie on one ramp, 0 at visibility 0.4 and 1 at 0.7, clamped outside it: nose
// 0.55 gives (0.55 - 0.4) / 0.3 = 0.5. Hips and legs put the mean of two landmarks on the ramp, so
// feet at 0.4 and 1.0 average 0.7 and give 1. The left hand takes the larger of its wrist's ramp
// value and LerpLeftHand.
TEST_F(BlenderTest, VisibilitiesMapOntoWeights) {
    struct Case {
        float nose, leftWrist, lerpLeft, hip23, hip24, foot27, foot28;
        float noseWeight, leftHandWeight, hipWeight, legWeight;
    } cases[] = {
        {0.55f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},
        {0.40f, 0.7f, 0.0f, 0.5f, 0.6f, 0.4f, 1.0f, 0.0f, 1.0f, 0.5f, 1.0f},
        {0.30f, 0.2f, 0.6f, 0.9f, 0.9f, 0.1f, 0.1f, 0.0f, 0.6f, 1.0f, 0.0f},  // confident hand solver wins
        {0.70f, 0.625f, 0.1f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.75f, 0.333333f, 0.0f},
        {0.95f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SetVisibility(0, c.nose);
        SetVisibility(15, c.leftWrist);
        vm->LerpLeftHand = c.lerpLeft;
        SetVisibility(23, c.hip23);
        SetVisibility(24, c.hip24);
        SetVisibility(27, c.foot27);
        SetVisibility(28, c.foot28);
        blender->RefreshVisibilityWeights();
        SCOPED_TRACE(c.nose);
        EXPECT_NEAR(blender->NoseWeight, c.noseWeight, 1e-5f);
        EXPECT_NEAR(blender->LeftHandWeight, c.leftHandWeight, 1e-5f);
        EXPECT_NEAR(blender->HipWeight, c.hipWeight, 1e-5f);
        EXPECT_NEAR(blender->LegWeight, c.legWeight, 1e-5f);
        EXPECT_FLOAT_EQ(blender->HipVisibility, (c.hip23 + c.hip24) * 0.5f);
    }
}

// Each case: visibilities, left hand confidence and legacy hips turn; then how far (0..1) each probed
// bone goes from its idle rotation towards its tracked one (40 degrees).
TEST_F(BlenderTest, EachBoneClassFollowsItsWeight) {
    // With the hips visible, their turn or roll gives a weight of angle / 20, up to 1: a turn of
    // 10 gives 0.5 and a roll of -15 gives 0.75. That weight moves neck and arms even when nose
    // and wrists are unseen. The finger expects the arm's share times the hand confidence, such as
    // 1 * 0.25, so confidence alone, as in the right-hand row, leaves it idle.
    struct Case {
        const char* what;
        float nose, leftWrist, rightWrist, hips, lerpLeft;
        Vector3 legacyHipsEuler;
        float neck, leftLowerArm, leftIndex, rightLowerArm;
    } cases[] = {
        {"nothing tracked", 0, 0, 0, 0, 0, {0, 0, 0}, 0, 0, 0, 0},
        {"nose half visible", 0.55f, 0, 0, 0, 0, {0, 0, 0}, 0.5f, 0, 0, 0},
        {"left hand seen, hand solver lost", 0, 1, 0, 0, 0, {0, 0, 0}, 0, 1, 0, 0},
        {"left hand seen, quarter confidence", 0, 1, 0, 0, 0.25f, {0, 0, 0}, 0, 1, 0.25f, 0},
        {"right hand only", 0, 0, 1, 0, 1, {0, 0, 0}, 0, 0, 0, 1},
        {"hips turned 200: everything tracked", 0, 0, 0, 1, 0.5f, {0, 200, 0}, 1, 1, 0.5f, 1},
        {"hips turned 10", 0, 0, 0, 1, 1, {0, 10, 0}, 0.5f, 0.5f, 0.5f, 0.5f},
        {"hips rolled -15", 0, 0, 0, 1, 1, {0, 0, -15}, 0.75f, 0.75f, 0.75f, 0.75f},
        {"hips pitched 30: pitch unused", 0, 0, 0, 1, 1, {30, 0, 0}, 0, 0, 0, 0},
        {"hips turned but hips and nose unseen", 0, 0, 0, 0, 1, {0, 90, 0}, 0, 0, 0, 0},
    };
    // The tracked pose stays fixed for all rows; with the filter off, no expected angle depends on
    // the row before.
    for (B b : {B::Neck, B::LeftLowerArm, B::LeftIndexProximal, B::RightLowerArm}) TurnTracked(b, 40.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetVisibility(0, c.nose);
        SetVisibility(15, c.leftWrist);
        SetVisibility(16, c.rightWrist);
        SetVisibility(23, c.hips);
        SetVisibility(24, c.hips);
        left->lerp = c.lerpLeft;
        Bone(legacy, B::Hips)->SetRotation(Quaternion::Euler(c.legacyHipsEuler));
        world.Step(1.0 / 30.0);
        EXPECT_NEAR(OutputDegrees(B::Neck), 40.0f * c.neck, 0.05f);
        EXPECT_NEAR(OutputDegrees(B::LeftLowerArm), 40.0f * c.leftLowerArm, 0.05f);
        EXPECT_NEAR(OutputDegrees(B::LeftIndexProximal), 40.0f * c.leftIndex, 0.05f);
        EXPECT_NEAR(OutputDegrees(B::RightLowerArm), 40.0f * c.rightLowerArm, 0.05f);
    }
}

TEST_F(BlenderTest, IdleRotationIsTheZeroWeightEnd) {
    Bone(idle, B::Head)->SetLocalRotation(Quaternion::Euler(0, 30, 0));
    Bone(tracked, B::Head)->SetLocalRotation(Quaternion::Euler(0, -30, 0));
    SetVisibility(0, 0.0f);
    world.Step(1.0 / 30.0);
    EXPECT_LT(DegreesBetween(Bone(output, B::Head)->localRotation(), Quaternion::Euler(0, 30, 0)), 0.05f);
    SetVisibility(0, 0.55f);
    world.Step(1.0 / 30.0);
    EXPECT_LT(DegreesBetween(Bone(output, B::Head)->localRotation(), Quaternion::identity()), 0.05f);
}

TEST_F(BlenderTest, OutputHipsAreNeverWritten) {
    Bone(tracked, B::Hips)->SetLocalRotation(Quaternion::Euler(0, 50, 0));
    Bone(idle, B::Hips)->SetLocalRotation(Quaternion::Euler(20, 0, 0));
    SetVisibility(0, 1.0f);
    SetVisibility(23, 1.0f);
    SetVisibility(24, 1.0f);
    Bone(legacy, B::Hips)->SetRotation(Quaternion::Euler(0, 90, 0));
    const Quaternion before = Bone(output, B::Hips)->localRotation();
    // The two low bits of mode run through all four pairs of the switches. The comparison is exact
    // because an untouched rotation picks up no rounding.
    for (int mode = 0; mode < 4; ++mode) {
        blender->useLegacySlerp = (mode & 1) != 0;
        blender->enableDeadZone = (mode & 2) != 0;
        world.Step(1.0 / 30.0);
        EXPECT_EQ(Bone(output, B::Hips)->localRotation().w, before.w);
        EXPECT_EQ(Bone(output, B::Hips)->localRotation().y, before.y);
    }
}

// The filter value is the share of the old rotation kept per frame, so 0.5 closes half the
// remaining gap to 40: 0 to 20, then 30, 35 and 37.5.
TEST_F(BlenderTest, LegacySlerpMovesTheKeptShareEachFrame) {
    blender->bodyFilter = 0.5f;
    SetVisibility(0, 1.0f);
    TurnTracked(B::Neck, 40.0f);
    for (float expected : {20.0f, 30.0f, 35.0f, 37.5f}) {
        world.Step(1.0 / 30.0);
        EXPECT_NEAR(OutputDegrees(B::Neck), expected, 0.05f);
    }
}

// The change is measured from the angle last shown, with a limit of 1 degree. So 0.9 is held at 0,
// 1.1 passes, 1.9 is held for being 0.8 from 1.1, and the return to 0 passes for being 1.1 away.
// Measured from the previous tracked angle, 1.1 would be held too, being 0.2 from 0.9.
TEST_F(BlenderTest, DeadZoneHoldsSmallChangesAndRehold) {
    blender->enableDeadZone = true;
    blender->fingerDeadZone = 1.0f;
    SetVisibility(15, 1.0f);
    left->lerp = 1.0f;
    // Each step: tracked finger angle, then the angle the output shows.
    const struct {
        float tracked, shown;
    } steps[] = {{0.0f, 0.0f}, {0.9f, 0.0f}, {1.1f, 1.1f}, {1.9f, 1.1f}, {0.0f, 0.0f}};
    for (const auto& s : steps) {
        TurnTracked(B::LeftIndexIntermediate, s.tracked);
        world.Step(1.0 / 30.0);
        EXPECT_NEAR(OutputDegrees(B::LeftIndexIntermediate), s.shown, 0.01f) << s.tracked;
    }
}

TEST_F(BlenderTest, SmoothDampSettlesWithoutOvershootAndHoldsAtZeroDelta) {
    blender->useLegacySlerp = false;
    SetVisibility(15, 1.0f);
    TurnTracked(B::LeftLowerArm, 60.0f);
    world.Step(0.0);
    EXPECT_NEAR(OutputDegrees(B::LeftLowerArm), 0.0f, 1e-3f);  // zero frame time: no motion, no NaN
    float previous = 0.0f;
    for (int frame = 0; frame < 60; ++frame) {
        world.Step(1.0 / 30.0);
        const float now = OutputDegrees(B::LeftLowerArm);
        ASSERT_TRUE(std::isfinite(now));
        EXPECT_GE(now, previous - 1e-3f);
        EXPECT_LE(now, 60.0f + 0.01f);
        previous = now;
    }
    EXPECT_NEAR(previous, 60.0f, 0.1f);
    // After real motion, a step of no length must not let leftover velocity move the arm.
    world.Step(0.0);
    EXPECT_NEAR(OutputDegrees(B::LeftLowerArm), previous, 1e-3f);
}

TEST(BlenderSmoothDamp, TakesTheNearerSignOfTheTarget) {
    engine::Vector4 v{};
    const Quaternion q = Quaternion::Euler(0, 40, 0);
    // q and -q are the same rotation, so nothing should move. Damping towards -q as it stands
    // would drag the components through zero; a dot of 1 rather than -1 shows that the current
    // sign was kept.
    const Quaternion r = MoCapAnimBlender4::SmoothDampQuaternion(q, -q, v, 0.05f, 900.0f, 1.0f / 30.0f);
    EXPECT_NEAR(Quaternion::Dot(r, q), 1.0f, 1e-6f);
    EXPECT_EQ(v.w, 0.0f);
}

// Each row breaks one requirement, so its message shows which check refused the call. A refusal
// must leave the blender bound to its first rig.
TEST_F(BlenderTest, RefusedConfigureKeepsTheBinding) {
    engine::Animator* spare = prefab->Instantiate("spare")->GetComponent<engine::Animator>();
    engine::Animator* handless = prefab->Instantiate("handless")->GetComponent<engine::Animator>();
    // Without its left hand this rig still passes the Humanoid check and is refused only at the
    // bone lookup.
    engine::Object::Destroy(Bone(handless, B::LeftHand)->gameObject());
    engine::Animator* bare = engine::GameObject::Create("bare")->AddComponent<engine::Animator>();
    struct Case {
        engine::Animator *tracked, *idle, *output;
        bool withSources;
        const char* message;
    } cases[] = {
        {spare, idle, spare, true, "MoCapAnimBlender4 requires three separate Animator instances."},
        {spare, nullptr, output, true, "MoCapAnimBlender4 requires three valid Humanoid Animators."},
        {bare, idle, output, true, "MoCapAnimBlender4 requires three valid Humanoid Animators."},
        {handless, idle, output, true, "MoCapAnimBlender4 could not find compatible core Humanoid bones."},
        {spare, idle, output, false, "MoCapAnimBlender4 requires visibility and both hand-confidence sources."},
    };
    for (const Case& c : cases) {
        // Made anew in each round, so the count of one entry covers a single Configure call.
        engine::LogCapture log;
        EXPECT_FALSE(blender->Configure(c.tracked, c.idle, c.output, c.withSources ? vm : nullptr, left, right));
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].level, engine::LogLevel::Error);
        EXPECT_EQ(log.entries()[0].message, c.message);
        EXPECT_EQ(log.entries()[0].context, blender);
        EXPECT_TRUE(blender->IsBound());
        EXPECT_EQ(blender->TrackedAnimator(), tracked);
    }
}

TEST_F(BlenderTest, RebindingBlendsTheNewRigAndALostRigUnbinds) {
    engine::Animator* other = prefab->Instantiate("robotER2")->GetComponent<engine::Animator>();
    ASSERT_TRUE(blender->Configure(other, idle, output, vm, left, right));
    SetVisibility(0, 1.0f);
    TurnTracked(B::Neck, 40.0f);
    Bone(other, B::Neck)->SetLocalRotation(Quaternion::AngleAxis(10.0f, kAxis));
    world.Step(1.0 / 30.0);
    EXPECT_NEAR(OutputDegrees(B::Neck), 10.0f, 0.05f);

    engine::LogCapture log;
    engine::Object::Destroy(other->gameObject());
    // The neck still holds 10 degrees from the step before. Resetting it to identity exposes a
    // blender that goes on writing after its rig is gone.
    Bone(output, B::Neck)->SetLocalRotation(Quaternion::identity());
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(blender->IsBound());
    EXPECT_NEAR(OutputDegrees(B::Neck), 0.0f, 1e-4f);
    EXPECT_TRUE(log.entries().empty());
}

// From the output's 20 degrees, half the way to 40 is 30. A filter still starting from identity
// would land on 20.
TEST_F(BlenderTest, CalibrateRestartsTheFilterFromTheOutputPose) {
    blender->bodyFilter = 0.5f;
    SetVisibility(0, 1.0f);
    TurnTracked(B::Neck, 40.0f);
    Bone(output, B::Neck)->SetLocalRotation(Quaternion::AngleAxis(20.0f, kAxis));
    blender->Calibrate();
    world.Step(1.0 / 30.0);
    EXPECT_NEAR(OutputDegrees(B::Neck), 30.0f, 0.05f);
}

TEST(BlenderBinding, MissingSceneRigIsLoggedAndPrimaryPrefersTheManagersRobot) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    ASSERT_NE(prefab, nullptr);
    engine::GameObject* first = engine::GameObject::Create("first");
    auto* stray = first->AddComponent<MoCapAnimBlender4>();
    stray->SetEnabled(false);
    engine::GameObject* robot = prefab->Instantiate("robot");
    auto* blender = robot->AddComponent<MoCapAnimBlender4>();
    {
        engine::LogCapture log;
        world.Step(0.0);
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "MoCapAnimBlender4 could not bind the scene's three-model rig."));
        EXPECT_FALSE(blender->IsBound());
    }
    EXPECT_EQ(MoCapAnimBlender4::FindPrimary(), stray);  // disabled, but on an active object
    // Static, so the lambda can read it without a capture, and each change below alters what the
    // lookup returns.
    static engine::GameObject* managerRobot = nullptr;
    managerRobot = robot;
    MoCapAnimBlender4::ManagerRobotLookup = [] { return managerRobot; };
    EXPECT_EQ(MoCapAnimBlender4::FindPrimary(), blender);
    managerRobot = nullptr;
    EXPECT_EQ(MoCapAnimBlender4::FindPrimary(), stray);
    // The lookup is a static member and would outlive this test, so it is cleared here. From then
    // on the scene search alone decides.
    MoCapAnimBlender4::ManagerRobotLookup = nullptr;
    first->SetActive(false);
    EXPECT_EQ(MoCapAnimBlender4::FindPrimary(), blender);
}

}  // namespace
}  // namespace blend_test
