// The SMPL-X controller's floor and leg guards on the default avatar: the foot on the floor in the
// fixed poses, the three ground modes, held legs, the late clamp at 2950 and the arms late pass at 2000
// after a stand-in for the bone offsets at 1000, the hips lift of the bone adjuster, and the leg-guard
// timelines with the fault wrapper's short shin and swapped legs.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <functional>
#include <limits>

#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/avatar_smplx_arms_late_pass.hpp"
#include "fullbody/avatar_smplx_ground_clamp_late.hpp"
#include "fullbody/humanoid_bone_adjuster.hpp"
#include "platform/android/synthetic_body_fixture.hpp"
#include "platform/android/synthetic_motion.hpp"
#include "smplx_puppet_fixture.hpp"

namespace Orvat {
namespace {

using android::BodyResultVariant;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using testing::AngleBetween;
using testing::Posed;
using testing::RestPose;
using testing::SmplxPuppet;
using Controller = AvatarControllerSmplx;
using Mode = Controller::MocapMode;

// Runs `fn` in the late pass at Order: stand-ins for the passes between the controller and the late
// clamp, and probes that read the puppet there.
template <int Order>
class LatePass : public engine::Component {
public:
    std::function<void()> fn;
    int executionOrder() const override { return Order; }
    void LateUpdate() override {
        if (fn) fn();
    }
};
template <int Order>
void AddPass(engine::GameObject* object, std::function<void()> fn) {
    object->AddComponent<LatePass<Order>>()->fn = std::move(fn);
}

class SmplxGroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rig.ok()) GTEST_SKIP() << "default avatar not found";
        rig.Step();
    }
    float FootY(bool left) const { return rig.Position(left ? HumanBodyBones::LeftFoot : HumanBodyBones::RightFoot).y; }
    float LowestFoot() const { return std::min(FootY(true), FootY(false)); }
    // Moves the hips so the lowest foot bone sits at `y`.
    void PutLowestFootAt(float y) {
        engine::Transform* hips = rig.Bone(HumanBodyBones::Hips);
        hips->SetPosition(hips->position() + Vector3(0.0f, y - LowestFoot(), 0.0f));
    }
    SmplxPuppet rig;
};

// Flat at groundY 0.1, read after order 0. Standing and squatting the feet are on the floor; the squat's
// thighs are horizontal, so the hips are one thigh (0.37 m) lower; a raised knee with a hanging shin
// lifts that foot one thigh above the other.
TEST_F(SmplxGroundTest, FeetOnTheFloorInTheFixedPoses) {
    rig.Frame(RestPose());
    EXPECT_NEAR(LowestFoot(), 0.1f, 1e-4f) << "standing";
    const float standingHips = rig.Position(HumanBodyBones::Hips).y;
    rig.Frame(Posed(android::SquatPose));
    EXPECT_NEAR(LowestFoot(), 0.1f, 1e-4f) << "squat";
    EXPECT_NEAR(standingHips - rig.Position(HumanBodyBones::Hips).y, 0.37f, 1e-4f);
    rig.Frame(Posed(android::RaisedLeftKneePose));
    EXPECT_NEAR(LowestFoot(), 0.1f, 1e-4f) << "knee raised";
    EXPECT_NEAR(FootY(true) - FootY(false), 0.37f, 1e-4f);
}

// The three modes with the lowest contact 3 cm above and below the floor (one clamp call each).
TEST_F(SmplxGroundTest, FlatJumpAndRawAtThreeCentimetres) {
    struct Case {
        Mode mode;
        float start, expected;
    };
    const Case cases[] = {
        {Mode::Flat, 0.13f, 0.1f},  {Mode::Flat, 0.07f, 0.1f},  // pinned both ways
        {Mode::Jump, 0.13f, 0.13f}, {Mode::Jump, 0.07f, 0.1f},  // only raised
        {Mode::Raw, 0.13f, 0.13f},  {Mode::Raw, 0.07f, 0.07f},  // left to the hips drive
    };
    rig.Frame(RestPose());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << " from " << c.start);
        rig.controller->mocapMode = c.mode;
        PutLowestFootAt(c.start);
        rig.controller->GroundClampToFloor();
        EXPECT_NEAR(LowestFoot(), c.expected, 1e-5f);
        if (c.mode == Mode::Raw) EXPECT_TRUE(std::isinf(rig.controller->LastLowestFootY));
        else EXPECT_NEAR(rig.controller->LastLowestFootY, c.start, 1e-5f);
    }
}

// Exchanges the left and right leg chains below the hips (knees, ankles, toes, heels): the body model's
// left/right confusion of the legs. (Exchanging the hips too turns the pelvis frame the swap test is
// built in half round, so that reads as legs turned backwards, not as a swap.)
void SwapLegChains(Controller& c) {
    const int pairs[][2] = {{Controller::X_LKNE, Controller::X_RKNE}, {Controller::X_LANK, Controller::X_RANK},
                            {Controller::X_LTOE, Controller::X_RTOE}, {Controller::X_LHEE, Controller::X_RHEE},
                            {211, 214}, {212, 215}};
    for (const auto& p : pairs) std::swap(c.Joints[p[0]], c.Joints[p[1]]);
}

// Swapped legs hold both legs: no usable contact, so Flat does not clamp, while Jump clamps on the
// held legs' feet.
TEST_F(SmplxGroundTest, BothLegsHeldJumpClampsOnThemFlatDoesNot) {
    const android::PerformerPose knee = Posed(android::RaisedLeftKneePose);
    Controller& c = *rig.controller;
    rig.Frame(knee);
    rig.Push(knee);
    SwapLegChains(c);
    rig.Step();
    ASSERT_TRUE(c.LeftHeldGroundContactUsable() && c.RightHeldGroundContactUsable());
    ASSERT_FALSE(c.LeftGroundLegUsable() || c.RightGroundLegUsable());
    for (Mode mode : {Mode::Flat, Mode::Jump}) {
        c.mocapMode = mode;
        PutLowestFootAt(0.05f);
        c.GroundClampToFloor();
        if (mode == Mode::Flat) {
            EXPECT_TRUE(std::isinf(c.LastLowestFootY));
            EXPECT_NEAR(LowestFoot(), 0.05f, 1e-5f) << "Flat: nothing to stand on";
        } else {
            EXPECT_NEAR(LowestFoot(), 0.1f, 1e-5f) << "Jump: the held feet";
        }
    }
}

// A contact point under no foot always counts; one under an excluded leg does not.
TEST_F(SmplxGroundTest, ContactPointsBelongToTheirFoot) {
    engine::GameObject* loose = engine::GameObject::Create("loose");
    engine::GameObject* heel = engine::GameObject::Create("heel", rig.Bone(HumanBodyBones::LeftFoot));
    heel->transform()->SetLocalPosition(Vector3(0.0f, -0.05f, 0.0f));
    rig.controller->footGroundPoints = {heel->transform()};
    rig.Frame(RestPose());
    EXPECT_NEAR(heel->transform()->position().y, 0.1f, 1e-4f) << "the heel point stands on the floor";
    rig.Frame(RestPose(), false, BodyResultVariant::ShortShin);  // the left leg excluded
    ASSERT_FALSE(rig.controller->LeftGroundLegUsable());
    EXPECT_NEAR(FootY(false), 0.1f, 1e-4f) << "its point skipped: the right foot bone";
    loose->transform()->SetPosition(Vector3(0.0f, 0.3f, 0.0f));
    rig.controller->footGroundPoints.push_back(loose->transform());
    rig.Step();
    EXPECT_NEAR(rig.controller->LastLowestFootY, 0.3f, 1e-5f) << "a point under no foot counts";
}

// A frame with a stand-in for the bone offsets at 1000 that swings both thighs 20 degrees forwards (the
// feet rise by 0.74 (1 - cos 20) = 0.0446 m): the late clamp at 2950 puts the lowest foot back on the
// floor. With nothing in between, the late clamp adds 0 and the call count reads 2.
TEST_F(SmplxGroundTest, TheLateClampCorrectsWhatThePassesInBetweenChanged) {
    rig.puppet->AddComponent<AvatarSmplxGroundClampLate>();
    float afterOffsets = 0.0f, firstClamp = std::numeric_limits<float>::quiet_NaN();
    bool swing = false;
    AddPass<1000>(rig.puppet, [&] {
        firstClamp = rig.controller->LastGroundClampY;
        if (!swing) return;
        for (HumanBodyBones b : {HumanBodyBones::LeftUpperLeg, HumanBodyBones::RightUpperLeg})
            rig.Bone(b)->SetLocalRotation(Quaternion::Euler(-20.0f, 0.0f, 0.0f));
        afterOffsets = LowestFoot();
    });
    rig.Step();
    rig.Frame(RestPose());
    EXPECT_EQ(rig.controller->LastGroundClampCalls, 2);
    EXPECT_NEAR(rig.controller->LastGroundClampY, firstClamp, 1e-6f) << "the second clamp added 0 (to rounding)";
    swing = true;
    rig.Step();
    EXPECT_NEAR(afterOffsets, 0.1f + 0.74f * (1.0f - std::cos(20.0f * engine::Mathf::Deg2Rad)), 1e-4f);
    EXPECT_NEAR(LowestFoot(), 0.1f, 1e-4f);
    EXPECT_EQ(rig.controller->LastGroundClampCalls, 2);
}

// The arms late pass after a shoulder offset: the upper arm, forearm and hand return to the world
// rotations solved at order 0; the shoulder keeps its offset.
TEST_F(SmplxGroundTest, ArmsLatePassRestoresTheArmsAfterAShoulderOffset) {
    rig.puppet->AddComponent<AvatarSmplxArmsLatePass>();
    const HumanBodyBones arm[] = {HumanBodyBones::RightUpperArm, HumanBodyBones::RightLowerArm, HumanBodyBones::RightHand};
    Quaternion solved[3], shoulder;
    AddPass<1000>(rig.puppet, [&] {
        for (int i = 0; i < 3; ++i) solved[i] = rig.Rotation(arm[i]);
        engine::Transform* s = rig.Bone(HumanBodyBones::RightShoulder);
        s->SetLocalRotation(s->localRotation() * Quaternion::Euler(0.0f, 0.0f, 15.0f));
        shoulder = s->rotation();
    });
    rig.Step();
    rig.Frame(Posed(android::CrossedArmsPose));
    for (int i = 0; i < 3; ++i) EXPECT_LT(AngleBetween(rig.Rotation(arm[i]), solved[i]), 1e-3f) << i;
    EXPECT_LT(AngleBetween(rig.Rotation(HumanBodyBones::RightShoulder), shoulder), 1e-3f);
}

// The adjuster after the controller (no pose, so the hand-set bones stay): a kneeling puppet with its
// knees at 0.05 rises by 0.05 + 0.1 x smoothstep(0.5) = 0.1; feet at -0.03 by 0.03 + 0.02 = 0.05; lying
// face up only the torso counts, though an arm hangs far below it.
TEST_F(SmplxGroundTest, AdjusterLifts) {
    auto* adjuster = rig.puppet->AddComponent<HumanoidBoneAdjuster>();
    rig.Step();
    engine::Transform* hips = rig.Bone(HumanBodyBones::Hips);
    auto reset = [&] {
        for (int i = 0; i < engine::kHumanBoneCount; ++i)
            if (engine::Transform* t = rig.Bone(engine::HumanBoneFromIndex(i)); t != nullptr && i != 0)
                t->SetLocalRotation(Quaternion::identity());
        hips->SetLocalRotation(Quaternion::identity());
    };
    struct Case {
        const char* what;
        std::function<void()> pose;
        float hipsY, lift, lowest;
        bool foot, faceUp;
    };
    const Case cases[] = {
        {"kneeling, shins back and up 120 degrees", [&] {
             for (HumanBodyBones b : {HumanBodyBones::LeftLowerLeg, HumanBodyBones::RightLowerLeg})
                 rig.Bone(b)->SetLocalRotation(Quaternion::Euler(120.0f, 0.0f, 0.0f));
         }, 0.48f, 0.1f, 0.05f, false, false},
        {"feet pitched toes up", [&] {
             for (HumanBodyBones b : {HumanBodyBones::LeftFoot, HumanBodyBones::RightFoot})
                 rig.Bone(b)->SetLocalRotation(Quaternion::Euler(-60.0f, 0.0f, 0.0f));
         }, 0.77f, 0.05f, -0.03f, true, false},
        {"face up, the left arm hanging", [&] {
             hips->SetLocalRotation(Quaternion::Euler(-90.0f, 0.0f, 0.0f));
             rig.Bone(HumanBodyBones::LeftUpperArm)->SetLocalRotation(Quaternion::Euler(0.0f, -90.0f, 0.0f));
         }, 0.05f, 0.1f, 0.05f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.pose();
        hips->SetPosition(Vector3(0.0f, c.hipsY, 0.0f));
        rig.Step();
        EXPECT_NEAR(adjuster->LastHipLiftY, c.lift, 1e-4f);
        EXPECT_NEAR(adjuster->LastLowestY, c.lowest, 1e-4f);
        EXPECT_NEAR(hips->position().y, c.hipsY + c.lift, 1e-4f);
        EXPECT_EQ(adjuster->LastLowestIsFoot, c.foot);
        EXPECT_EQ(adjuster->LastTorsoFacingUp, c.faceUp);
    }
}

// Leg guards, one pose per frame. A shin at 0.55 of the other excludes that leg at once and holds its
// rotations; two poses at a full ratio release it; it blends back over six poses (smoothstep: half-way
// at the third) and counts for the floor once it tracks. Standing is held, the recovery goes into the
// squat, so the left thigh turns from 0 to 90 degrees.
TEST_F(SmplxGroundTest, ShortShinHoldsReleasesAndBlendsBack) {
    Controller& c = *rig.controller;
    const android::PerformerPose squat = Posed(android::SquatPose);
    for (int i = 0; i < 3; ++i) rig.Frame(RestPose());
    rig.Frame(RestPose(), false, BodyResultVariant::ShortShin);
    EXPECT_FALSE(c.LeftGroundLegUsable());
    EXPECT_TRUE(c.RightGroundLegUsable());
    EXPECT_TRUE(c.LeftCollapsedLegPoseHolding());
    auto thigh = [&] { return AngleBetween(rig.Rotation(HumanBodyBones::LeftUpperLeg), Quaternion::identity()); };

    rig.Frame(squat);
    EXPECT_TRUE(c.LeftCollapsedLegPoseHolding()) << "one good pose";
    EXPECT_NEAR(thigh(), 0.0f, 1e-3f) << "held";
    EXPECT_NEAR(AngleBetween(rig.Rotation(HumanBodyBones::RightUpperLeg), Quaternion::identity()), 90.0f, 1e-2f);
    for (int i = 0; i < 3; ++i) rig.Step();
    EXPECT_TRUE(c.LeftCollapsedLegPoseHolding()) << "frames without a new pose count nothing";

    const float expected[] = {90.0f * 0.0740741f, 90.0f * 0.2592593f, 45.0f, 90.0f * 0.7407407f, 90.0f * 0.9259259f, 90.0f};
    for (int k = 0; k < 6; ++k) {
        rig.Frame(squat);
        EXPECT_NEAR(thigh(), expected[k], 1e-2f) << "recovery pose " << k + 1;
        EXPECT_EQ(c.LeftCollapsedLegPoseRecovering(), k < 5);
        EXPECT_EQ(c.LeftGroundLegUsable(), k == 5);
    }
}

TEST(SmplxLegLockText, ShinLengthsInMillimetres) {
    EXPECT_EQ(Controller::LegLockShins(0.3f, 0.165f, 0.55f), "左小腿=300mm 右小腿=165mm 长度比=0.550");
}

// Moves the left ankle and the foot joints below it so the left shin is `ratio` of its length.
void ScaleLeftShin(Controller& c, float ratio) {
    const Vector3 knee = c.Joints[Controller::X_LKNE], ankle = c.Joints[Controller::X_LANK];
    const Vector3 shift = (knee + (ankle - knee) * ratio) - ankle;
    for (int j : {Controller::X_LANK, Controller::X_LTOE, Controller::X_LHEE, 211, 212}) c.Joints[j] += shift;
}

TEST_F(SmplxGroundTest, ARatioBelowRecoveryWhileRecoveringHoldsAgain) {
    Controller& c = *rig.controller;
    rig.Frame(RestPose());
    rig.Frame(RestPose(), false, BodyResultVariant::ShortShin);
    rig.Frame(RestPose());
    rig.Frame(RestPose());
    ASSERT_TRUE(c.LeftCollapsedLegPoseRecovering());
    rig.Push(RestPose());
    ScaleLeftShin(c, 0.7f);
    rig.Step();
    EXPECT_TRUE(c.LeftCollapsedLegPoseHolding());
    EXPECT_FALSE(c.LeftGroundLegUsable());
}

// A collapsed hold ends by itself after 1 s (30 poses of 1/30 s) and the leg blends back; the latch
// keeps the short-shin rule from holding it again until a pose at the full ratio clears it.
TEST_F(SmplxGroundTest, ACollapsedHoldEndsAfterOneSecondAndLatches) {
    Controller& c = *rig.controller;
    rig.Frame(RestPose());
    int held = 0;
    while (held < 60) {
        rig.Frame(RestPose(), false, BodyResultVariant::ShortShin);
        if (!c.LeftCollapsedLegPoseHolding()) break;
        ++held;
    }
    EXPECT_GE(held, 29);
    EXPECT_LE(held, 31);
    EXPECT_TRUE(c.LeftCollapsedLegPoseRecovering()) << "released by the timeout";
    EXPECT_FALSE(c.LeftGroundLegUsable()) << "still the shorter shin: no floor contact";
    rig.Frame(RestPose(), false, BodyResultVariant::ShortShin);
    EXPECT_TRUE(c.LeftCollapsedLegPoseRecovering()) << "latched: not held again";
    rig.Frame(RestPose());
    rig.Frame(RestPose(), false, BodyResultVariant::ShortShin);
    EXPECT_TRUE(c.LeftCollapsedLegPoseHolding()) << "the full ratio cleared the latch";
}

// Swapped legs (reference: the raised left knee) hold both legs and exclude both from the floor; the
// hold lasts 1 s and then takes the swapped legs as the new reference, so it does not fire again. A
// swap on another track, arms crossed, or one leg crossed over the other fire nothing.
TEST_F(SmplxGroundTest, SwappedLegsHoldBothForOneSecondCrossingFiresNothing) {
    Controller& c = *rig.controller;
    const android::PerformerPose knee = Posed(android::RaisedLeftKneePose);
    for (int i = 0; i < 3; ++i) rig.Frame(knee);
    int active = 0;
    for (int i = 0; i < 40; ++i) {
        rig.Push(knee);
        SwapLegChains(c);
        rig.Step();
        if (i == 0) {
            EXPECT_TRUE(c.LeftCollapsedLegPoseHolding() && c.RightCollapsedLegPoseHolding());
            EXPECT_FALSE(c.LeftGroundLegUsable() || c.RightGroundLegUsable());
        }
        active += c.legIdentitySwapActive();
    }
    EXPECT_GE(active, 29);
    EXPECT_LE(active, 31);
    EXPECT_FALSE(c.legIdentitySwapActive());

    // The same swap from another track is a new person: the reference is dropped, nothing fires.
    c.ResetCalibration();
    for (int i = 0; i < 3; ++i) rig.Frame(knee);
    rig.Push(knee);
    SwapLegChains(c);
    c.DiagnosticTrackId = 7;
    rig.Step();
    EXPECT_FALSE(c.legIdentitySwapActive()) << "track changed";

    // The fault wrapper's swap, hips included, is not taken for a swap (see SwapLegChains).
    c.ResetCalibration();
    for (int i = 0; i < 3; ++i) rig.Frame(knee);
    rig.Frame(knee, false, BodyResultVariant::LegsSwapped);
    EXPECT_FALSE(c.legIdentitySwapActive());

    android::PerformerPose crossedLeg = RestPose();
    crossedLeg[HumanBodyBones::LeftUpperLeg] = Quaternion::Euler(0.0f, 0.0f, 20.0f);  // left foot past the right
    for (const android::PerformerPose& p : {RestPose(), Posed(android::CrossedArmsPose), crossedLeg}) {
        c.ResetCalibration();
        for (int i = 0; i < 10; ++i) rig.Frame(i < 3 ? RestPose() : p);
        EXPECT_FALSE(c.legIdentitySwapActive());
        EXPECT_FALSE(c.LeftLegPoseGuardOn() || c.RightLegPoseGuardOn());
        EXPECT_TRUE(c.LeftGroundLegUsable() && c.RightGroundLegUsable());
    }
}

}  // namespace
}  // namespace Orvat
