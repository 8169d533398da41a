/*
 * Tests the component that shows one humanoid rig's pose on another with different proportions.
 * Most tests attach it to a target, pose the source's bones, step the world once and compare the
 * bones of the two rigs. A frame copies the body pose, moves the arms when the hands are near each
 * other, and sets the fingers relative to the hands. Binding is tried as soon as the component is
 * attached, so whatever it should find, or miss, must be set up before Attach. The last tests add
 * writers and a probe at chosen execution orders to see which frame's pose the target shows.
 */
#include "avatar/hand_contact_retarget_experiment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "halfbody/blend_rig_fixture.hpp"
#include "retarget_rigs.hpp"

namespace retarget_test {
namespace {

using B = HumanBodyBones;

// Puts the mapped bones of a rig back to identity local rotation, and skips slots without a
// transform. Positions are left alone, so a moved hips bone stays moved.
void ResetPose(const engine::Animator* rig) {
    for (int b = 0; b < engine::kHumanBoneCount; ++b) {
        if (engine::Transform* t = Bone(rig, static_cast<B>(b))) t->SetLocalRotation(Quaternion::identity());
    }
}

class RetargetTest : public ::testing::Test {
protected:
    // The blender marks this rig as the source: a retargeter attached later finds it and binds
    // without its `source` field being set. Tests of the serialized field therefore destroy the
    // blender first.
    void SetUp() override {
        source = Instance(DefaultData(), "robot");
        ASSERT_NE(source, nullptr);
        AddBlender(source);
    }
    // Adding the component already tries to bind, which is why tests can check IsBound and
    // FingerCount before the first Step.
    HandContactRetargetExperiment* Attach(engine::Animator* rig) {
        return rig->gameObject()->AddComponent<HandContactRetargetExperiment>();
    }
    engine::World world;
    engine::Animator* source = nullptr;
};

TEST(DefaultAvatarRest, HandAndFingerBonesRestAtIdentityRelativeToTheRoot) {
    // The finger copy assumes the source's hand and finger rests are identity (a normalised rig).
    auto prefab = engine::AvatarPrefab::Default();
    ASSERT_NE(prefab, nullptr);
    const engine::Avatar& avatar = *prefab->avatar();
    std::vector<B> bones = {B::LeftHand, B::RightHand};
    // The finger bones form one unbroken run of enum values, 15 joints per hand, so casting the
    // counter reaches all 30.
    for (int f = kFirstFinger; f <= kLastFinger; ++f) bones.push_back(static_cast<B>(f));
    for (B bone : bones) {
        const engine::HumanBoneRest* rest = avatar.rest(bone);
        ASSERT_NE(rest, nullptr) << engine::HumanBodyBonesName(bone);
        // The rest is measured against the root and not the parent, so a turned arm above the hand
        // would show up here too.
        EXPECT_LT(RadiansBetween(rest->rootRotation, Quaternion::identity()), 1e-6) << engine::HumanBodyBonesName(bone);
    }
}

TEST_F(RetargetTest, MuscleCoveredPosesGiveEqualLocalRotations) {
    engine::Animator* vrm = Instance(OtherProportions(), "vrm");
    HandContactRetargetExperiment* retargeter = Attach(vrm);
    ASSERT_TRUE(retargeter->IsBound());
    ASSERT_EQ(retargeter->FingerCount(), 30);

    // The square root of one half, which gives the thumb's diagonal axis (-k, 0, -k) unit length.
    const float k = 0.70710678f;
    struct Turn {
        B bone;
        float degrees;
        Vector3 axis;  // a muscle axis of the bone (body frame = local frame at an identity rest)
    };
    // No turn here bends an elbow: the lower arm's 35 degrees are about x, the line the arm lies
    // along, so it only twists. The hands also stay far apart. Both arm weights are thus 0, and
    // the local rotations can be compared without the arm solve having changed them.
    struct Case {
        const char* name;
        std::vector<Turn> turns;
    } cases[] = {
        {"rest", {}},
        {"torso and head",
         {{B::Hips, 25.0f, Vector3::up()},
          {B::Spine, 20.0f, {-1, 0, 0}},
          {B::Chest, 15.0f, {0, 0, -1}},
          {B::Neck, 18.0f, {0, 1, 0}},
          {B::Head, -22.0f, {-1, 0, 0}}}},
        {"legs",
         {{B::LeftUpperLeg, 40.0f, {1, 0, 0}},
          {B::LeftLowerLeg, -60.0f, {-1, 0, 0}},
          {B::RightUpperLeg, 25.0f, {0, 0, 1}},
          {B::RightFoot, 20.0f, {1, 0, 0}},
          {B::LeftToes, 30.0f, {1, 0, 0}}}},
        {"straight arms lowered, hands and fingers",
         {{B::LeftUpperArm, 30.0f, {0, 0, -1}},
          {B::RightUpperArm, 20.0f, {0, 0, 1}},
          {B::LeftLowerArm, 35.0f, {-1, 0, 0}},
          {B::LeftHand, 30.0f, {0, 0, -1}},
          {B::RightHand, 25.0f, {0, 1, 0}},
          {B::LeftThumbProximal, 15.0f, {-k, 0, -k}},
          {B::LeftIndexProximal, 45.0f, {0, 0, -1}},
          {B::LeftIndexIntermediate, 60.0f, {0, 0, -1}},
          {B::RightMiddleProximal, 40.0f, {0, 0, 1}},
          {B::RightLittleDistal, 30.0f, {0, 0, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Source and target live through all cases, so turns from the previous case have to be
        // cleared first.
        ResetPose(source);
        for (const Turn& t : c.turns) Bone(source, t.bone)->SetLocalRotation(Quaternion::AngleAxis(t.degrees, t.axis));
        world.Step(1.0 / 30.0);
        // Straight arms with the hands apart: the arm solve leaves the copied pose.
        ASSERT_EQ(retargeter->lastLeftWeight, 0.0f);
        ASSERT_EQ(retargeter->lastRightWeight, 0.0f);
        for (int b = 0; b < engine::kHumanBoneCount; ++b) {
            const engine::Transform* s = Bone(source, static_cast<B>(b));
            const engine::Transform* t = Bone(vrm, static_cast<B>(b));
            // Bones that one of the rigs lacks have nothing to be compared with.
            if (s == nullptr || t == nullptr) continue;
            EXPECT_LT(RadiansBetween(s->localRotation(), t->localRotation()), kRad)
                << engine::HumanBodyBonesName(static_cast<B>(b));
        }
    }
}

TEST_F(RetargetTest, HipsPositionScalesByTheRatioOfHipsHeights) {
    engine::Animator* vrm = Instance(OtherProportions(), "vrm");
    Attach(vrm);
    // The hips go below their rest height and off centre, so the test sees the ratio applied to
    // the sideways and forward offsets as well as to the height.
    Bone(source, B::Hips)->SetLocalPosition({0.1f, 0.7f, 0.05f});
    world.Step(1.0 / 30.0);
    const float ratio = kOtherHipsHeight / kHipsHeight;
    const Vector3 hips = Bone(vrm, B::Hips)->localPosition();
    EXPECT_NEAR(hips.x, 0.1f * ratio, 1e-5f);
    EXPECT_NEAR(hips.y, 0.7f * ratio, 1e-5f);
    EXPECT_NEAR(hips.z, 0.05f * ratio, 1e-5f);
}

// Runs the whole chain of body copy, proxy, arm solve and finger copy on a target whose arms are
// 1.25 times as long. The second case moves and turns the target's root, which must not change the
// result as seen in its own frame.
TEST_F(RetargetTest, ClappedHandsEndCloserByThePullAndFingersFollowTheSolvedHands) {
    struct Case {
        const char* name;
        Quaternion vrmRotation;
        Vector3 vrmPosition;
    } cases[] = {
        {"beside the source", Quaternion::identity(), Vector3::zero()},
        {"turned", Quaternion::AngleAxis(120.0f, Vector3::up()), {0.3f, 0.0f, 2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Animator* vrm = Instance(OtherProportions(), "vrm");
        vrm->transform()->SetPosition(c.vrmPosition);
        vrm->transform()->SetRotation(c.vrmRotation);
        HandContactRetargetExperiment* retargeter = Attach(vrm);

        // Hands 0.05 m apart before the chest, elbows bent down, fingers curled.
        ResetPose(source);
        // The last argument points the elbows down. The arms are bent and the hands nearly touch,
        // so the solve has to act on both sides.
        PlaceArm(source, true, {-0.025f, 1.3f, 0.3f}, Vector3::down());
        PlaceArm(source, false, {0.025f, 1.3f, 0.3f}, Vector3::down());
        CurlFingers(source, 40.0f);
        ASSERT_NEAR(Vector3::Distance(Bone(source, B::LeftHand)->position(), Bone(source, B::RightHand)->position()),
                    0.05f, 1e-6f);
        world.Step(1.0 / 30.0);

        // s = 0.6625 / 0.53 = 1.25: proxy hands 0.0625 apart (clap weight 1), each target 0.02 closer.
        EXPECT_EQ(retargeter->lastLeftWeight, 1.0f);
        EXPECT_EQ(retargeter->lastRightWeight, 1.0f);
        // That is 0.0625 - 0.04 = 0.0225 apart, since both hands move in by 0.02.
        EXPECT_NEAR(Vector3::Distance(Bone(vrm, B::LeftHand)->position(), Bone(vrm, B::RightHand)->position()),
                    1.25f * 0.05f - 0.04f, 1e-4f);
        // The left hand keeps its scaled offset from the head in the VRM's own frame: source hand
        // (-0.025, 1.3, 0.3) minus head (0, 1.5487938, 0.002470553), times 1.25, pulled 0.02 along +x.
        const Vector3 offset = Quaternion::Inverse(c.vrmRotation) *
                               (Bone(vrm, B::LeftHand)->position() - Bone(vrm, B::Head)->position());
        // x comes to -0.03125 + 0.02 = -0.01125, so the pulled left hand still stays on its own
        // side of the middle.
        EXPECT_NEAR(offset.x, 1.25f * -0.025f + 0.02f, 1e-4f);
        EXPECT_NEAR(offset.y, 1.25f * (1.3f - 1.5487938f), 1e-4f);
        EXPECT_NEAR(offset.z, 1.25f * (0.3f - kHipsZ), 1e-4f);
        ExpectFingersFollowHands(source, vrm);
        // The target goes at the end of the case, so the next one starts with a newly bound rig.
        engine::Object::Destroy(vrm->gameObject());
    }
}

TEST_F(RetargetTest, FingersFollowTheSourceEvenWhereTheTargetRestsTurned) {
    // Rest rotations in the target's file: the finger rest differs from the hand rest by 20 degrees.
    engine::AvatarAssetData data = OtherProportions();
    const Quaternion fingerRest = Quaternion::AngleAxis(20.0f, Vector3::forward());
    // The rotation is written straight to the node, without the compensation TurnRest makes, so
    // the joints further out turn along with it.
    for (const char* node : {"index1.L", "index1.R"}) data.nodes[rigfixture::Node(data, node)].localRotation = fingerRest;
    engine::Animator* vrm = Instance(data, "vrm");
    Attach(vrm);
    CurlFingers(source, 30.0f);
    world.Step(1.0 / 30.0);
    // Target finger in hand = (source finger in hand) * its rest in hand, the rest being fingerRest
    // for a proximal index joint and identity for the others (they rest turned with it).
    for (B bone : {B::LeftIndexProximal, B::RightIndexProximal}) {
        const int f = engine::ToIndex(bone);
        // The order of the product matters: the target's rest is applied first and the source's
        // curl, given in the hand's frame, on top of it.
        EXPECT_LT(RadiansBetween(FingerInHand(source, f) * fingerRest, FingerInHand(vrm, f)), kRad);
    }
    // Fingers whose rest was left alone must match the source directly, without any correction.
    for (B bone : {B::LeftMiddleProximal, B::RightRingIntermediate}) {
        const int f = engine::ToIndex(bone);
        EXPECT_LT(RadiansBetween(FingerInHand(source, f), FingerInHand(vrm, f)), kRad);
    }
}

// ---- binding ----

TEST_F(RetargetTest, NeverBindsToItselfOrToANonHumanoid) {
    // Without a blender the serialized source is the candidate: here the target itself.
    engine::Object::Destroy(source->GetComponent<MoCapAnimBlender4>());
    HandContactRetargetExperiment* self = Attach(source);
    // Source and target would be the same rig, which would have the copy read the very bones it
    // writes, so this candidate has to be refused.
    self->source = source;
    engine::GameObject* plain = engine::GameObject::Create("plain");
    // This Animator is given no avatar, so there are no human bones to bind even though its source
    // is a good one.
    plain->AddComponent<engine::Animator>();
    HandContactRetargetExperiment* onPlain = plain->AddComponent<HandContactRetargetExperiment>();
    onPlain->source = source;
    Bone(source, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(20.0f, Vector3::right()));
    world.Step(1.0 / 30.0);
    // A second frame checks that the refusal lasts and that a later attempt does not bind after
    // all.
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(self->IsBound());
    EXPECT_TRUE(self->BindFailed());
    EXPECT_FALSE(onPlain->IsBound());
    EXPECT_TRUE(onPlain->BindFailed());
    // -1 says that no finger table was built, unlike 0, which is a table without rows.
    EXPECT_EQ(onPlain->FingerCount(), -1);
}

TEST_F(RetargetTest, WithoutABlenderTheSerializedSourceIsUsed) {
    engine::Object::Destroy(source->GetComponent<MoCapAnimBlender4>());
    engine::Animator* vrm = Instance(OtherProportions(), "vrm");
    HandContactRetargetExperiment* retargeter = Attach(vrm);
    Bone(source, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(20.0f, Vector3::right()));
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(retargeter->IsBound());  // source unset
    // Unbound, the component must write nothing, so the target's spine stays at rest although the
    // source's is turned.
    EXPECT_EQ(Bone(vrm, B::Spine)->localRotation(), Quaternion::identity());

    retargeter->source = source;
    // One step is enough both to bind to the newly set source and to copy its pose.
    world.Step(1.0 / 30.0);
    EXPECT_TRUE(retargeter->IsBound());
    EXPECT_LT(RadiansBetween(Bone(vrm, B::Spine)->localRotation(), Bone(source, B::Spine)->localRotation()), kRad);
}

TEST_F(RetargetTest, FingerTableHoldsTheJointsBothAvatarsHave) {
    std::vector<B> allFingers;
    for (int f = kFirstFinger; f <= kLastFinger; ++f) allFingers.push_back(static_cast<B>(f));
    struct Case {
        const char* name;
        // The expected indices follow from the table's order, left hand first. With all joints the
        // left hand fills rows 0 to 14 and the right thumb starts at 15. Without the left thumb's
        // proximal joint the left hand has 14 rows, so the right thumb moves up to 14 and the left
        // index is -1. The missing right index joint comes after the thumb and lowers only the
        // count, to 28.
        std::vector<B> unmapped;
        int count, thumbL, thumbR;
    } cases[] = {
        {"all", {}, 30, 0, 15},
        {"no fingers", allFingers, 0, -1, -1},
        {"no left thumb proximal, no right index distal", {B::LeftThumbProximal, B::RightIndexDistal}, 28, -1, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::AvatarAssetData data = OtherProportions();
        for (B bone : c.unmapped) Unmap(data, {bone});
        engine::Animator* vrm = Instance(data, "vrm");
        HandContactRetargetExperiment* retargeter = Attach(vrm);
        EXPECT_EQ(retargeter->FingerCount(), c.count);
        EXPECT_EQ(retargeter->LeftThumbIndex(), c.thumbL);
        EXPECT_EQ(retargeter->RightThumbIndex(), c.thumbR);

        ResetPose(source);
        Bone(source, B::Chest)->SetLocalRotation(Quaternion::AngleAxis(15.0f, Vector3::forward()));
        CurlFingers(source, 35.0f);
        world.Step(1.0 / 30.0);
        // The body step runs whatever the table; only the joints present on both are written.
        EXPECT_LT(RadiansBetween(Bone(vrm, B::Chest)->localRotation(), Bone(source, B::Chest)->localRotation()), kRad);
        ExpectFingersFollowHands(source, vrm);
        if (!c.unmapped.empty()) {
            // An unmapped joint keeps its node in the hierarchy, so it can still be found by name.
            // It must rest at identity although the source's matching finger is curled.
            const engine::Transform* unmapped = engine::FindInDescendants(vrm->transform(), "index1.L");
            if (c.count == 28) unmapped = engine::FindInDescendants(vrm->transform(), "thumb1.L");
            EXPECT_EQ(unmapped->localRotation(), Quaternion::identity());
        }
        engine::Object::Destroy(vrm->gameObject());
    }
}

TEST_F(RetargetTest, WithoutAHandBoneThereIsNoFingerTable) {
    engine::Animator* vrm = Instance(OtherProportions(), "vrm");
    // The hand goes before Attach so that binding already meets the gap. One missing hand costs
    // the finger table of both sides, yet the body pose is still copied.
    engine::Object::Destroy(Bone(vrm, B::RightHand)->gameObject());
    HandContactRetargetExperiment* retargeter = Attach(vrm);
    EXPECT_TRUE(retargeter->IsBound());
    EXPECT_EQ(retargeter->FingerCount(), -1);
    Bone(source, B::Chest)->SetLocalRotation(Quaternion::AngleAxis(15.0f, Vector3::forward()));
    world.Step(1.0 / 30.0);
    EXPECT_LT(RadiansBetween(Bone(vrm, B::Chest)->localRotation(), Bone(source, B::Chest)->localRotation()), kRad);
    EXPECT_EQ(retargeter->lastLeftWeight, 0.0f);  // no proxy without the target's right hand
}

TEST_F(RetargetTest, BindingRemovesTheControllerAndALostSourceDoesNotBringItBack) {
    auto prefab = engine::AvatarPrefab::Default();
    engine::Animator* vrm = Instance(OtherProportions(), "vrm");
    // The controller has to be in place before Attach, or the check that binding removes it would
    // hold without proving anything.
    vrm->SetRuntimeAnimatorController(prefab->controller());
    ASSERT_NE(vrm->runtimeAnimatorController(), nullptr);
    HandContactRetargetExperiment* retargeter = Attach(vrm);
    EXPECT_TRUE(retargeter->IsBound());
    EXPECT_EQ(vrm->runtimeAnimatorController(), nullptr);

    // The first step after this notices the loss and the second finds no source again; in neither
    // may the controller return.
    engine::Object::Destroy(source->gameObject());
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(retargeter->IsBound());
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(retargeter->IsBound());
    EXPECT_EQ(vrm->runtimeAnimatorController(), nullptr);
}

TEST_F(RetargetTest, DisableAndEnableRebuildTheHandlersAndKeepTheFingerRests) {
    engine::Animator* vrm = Instance(OtherProportions(), "vrm");
    HandContactRetargetExperiment* retargeter = Attach(vrm);
    world.Step(1.0 / 30.0);
    retargeter->SetEnabled(false);
    EXPECT_FALSE(retargeter->IsBound());
    // Disabling ends the binding but keeps the finger table, and with it the rests recorded when
    // it was built.
    EXPECT_EQ(retargeter->FingerCount(), 30);

    // A pose of the target while disabled must not become its finger rest.
    Bone(vrm, B::LeftIndexProximal)->SetLocalRotation(Quaternion::AngleAxis(30.0f, Vector3::forward()));
    retargeter->SetEnabled(true);
    EXPECT_TRUE(retargeter->IsBound());
    CurlFingers(source, 20.0f);
    Bone(source, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(10.0f, Vector3::right()));
    world.Step(1.0 / 30.0);
    // The spine shows that the body copy works again after re-enabling, the fingers below that the
    // old rests are still used. Had the 30 degree pose been taken as a rest, the left index would
    // be off by it.
    EXPECT_LT(RadiansBetween(Bone(vrm, B::Spine)->localRotation(), Bone(source, B::Spine)->localRotation()), kRad);
    ExpectFingersFollowHands(source, vrm);
}

TEST_F(RetargetTest, AReplacedSourceGivesTheFingerTableItsBones) {
    engine::Animator* vrm = Instance(OtherProportions(), "vrm");
    HandContactRetargetExperiment* retargeter = Attach(vrm);
    world.Step(1.0 / 30.0);

    engine::Object::Destroy(source->gameObject());  // with its blender
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(retargeter->IsBound());

    engine::Animator* next = Instance(DefaultData(), "robot2");
    // The new rig gets a blender, by which the retargeter finds it without the test touching
    // `source`.
    AddBlender(next);
    CurlFingers(next, 45.0f);
    Bone(next, B::Chest)->SetLocalRotation(Quaternion::AngleAxis(12.0f, Vector3::forward()));
    world.Step(1.0 / 30.0);
    EXPECT_TRUE(retargeter->IsBound());
    EXPECT_EQ(retargeter->source.get(), next);
    EXPECT_EQ(retargeter->FingerCount(), 30);
    EXPECT_LT(RadiansBetween(Bone(vrm, B::Chest)->localRotation(), Bone(next, B::Chest)->localRotation()), kRad);
    // The finger table has to read the new rig's bones: those it was built from were destroyed
    // with the old one.
    ExpectFingersFollowHands(next, vrm);
}

TEST_F(RetargetTest, ANaNBodyPositionSkipsOnlyThePoseWrite) {
    engine::Animator* vrm = Instance(OtherProportions(), "vrm");
    HandContactRetargetExperiment* retargeter = Attach(vrm);
    Bone(source, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(10.0f, Vector3::right()));
    // One good frame gives the target a known pose, which the frame with the NaN must leave
    // standing.
    world.Step(1.0 / 30.0);
    const Quaternion spine = Bone(vrm, B::Spine)->localRotation();
    const Vector3 hips = Bone(vrm, B::Hips)->localPosition();

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only the hips position is broken. The source's rotations stay finite, which is why the
    // finger copy can still run in the same frame.
    Bone(source, B::Hips)->SetLocalPosition({nan, 0.8f, 0.0f});
    Bone(source, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(30.0f, Vector3::right()));
    CurlFingers(source, 50.0f);
    world.Step(1.0 / 30.0);

    // The spine keeps the 10 degrees of the last good frame and does not take the source's new 30.
    EXPECT_EQ(Bone(vrm, B::Spine)->localRotation(), spine);
    EXPECT_EQ(Bone(vrm, B::Hips)->localPosition(), hips);
    EXPECT_FALSE(retargeter->proxy().valid);  // a non-finite source gives no proxy
    EXPECT_EQ(retargeter->lastLeftWeight, 0.0f);
    EXPECT_EQ(retargeter->lastRightWeight, 0.0f);
    for (B arm : {B::LeftUpperArm, B::LeftLowerArm, B::RightUpperArm, B::RightLowerArm}) {
        EXPECT_TRUE(Bone(vrm, arm)->localRotation().isFinite());
    }
    ExpectFingersFollowHands(source, vrm);
}

// ---- the late pass ----

// Records, after every writer of the frame, what the output rig and the VRM show of one bone.
class Probe : public engine::Component {
public:
    // Must stay above the order of every writer in these tests, 18300 being the highest, or the
    // probe would record a bone before its last write of the frame.
    int executionOrder() const override { return 32000; }
    void LateUpdate() override {
        // Both lists grow by one entry per frame, so equal indices belong to the same frame.
        output.push_back(Bone(outputRig, B::Neck)->localRotation());
        shown.push_back(Bone(vrmRig, B::Neck)->localRotation());
    }
    engine::Animator* outputRig = nullptr;
    engine::Animator* vrmRig = nullptr;
    std::vector<Quaternion> output, shown;
};

// The full-body blender's place: writes the output rig late in the pass.
class LateOutputWriter : public engine::Component {
public:
    // Later than the retargeter, so what is written here can be copied only in the next frame.
    int executionOrder() const override { return 18300; }
    void LateUpdate() override {
        // Counted up before use: the frames write 5, 10 and 15 degrees, and the first one already
        // differs from rest.
        ++frame;
        Bone(outputRig, B::Neck)->SetLocalRotation(Quaternion::AngleAxis(5.0f * frame, Vector3::up()));
    }
    engine::Animator* outputRig = nullptr;
    int frame = 0;
};

// Takes over the blend rig fixture, with its `blender`, `idle` and `output`, under a suite name of
// its own.
class HalfBodyLatePassTest : public blend_test::BlendRigTest {};

TEST_F(HalfBodyLatePassTest, TheVrmShowsTheCurrentOutputPose) {
    blender->useLegacySlerp = true;
    // The checks below expect the output to show the idle rig's neck of the same frame, so no
    // filter may hold it back.
    blender->bodyFilter = 0.0f;
    engine::Animator* vrm = Instance(OtherProportions(), "vrm");
    HandContactRetargetExperiment* retargeter = vrm->gameObject()->AddComponent<HandContactRetargetExperiment>();
    ASSERT_TRUE(retargeter->IsBound());
    ASSERT_EQ(retargeter->source.get(), output);
    Probe* probe = engine::GameObject::Create("probe")->AddComponent<Probe>();
    probe->outputRig = output;
    probe->vrmRig = vrm;
    for (int frame = 1; frame <= 3; ++frame) {
        // Untracked: the blender passes the idle rig's neck on.
        Bone(idle, B::Neck)->SetLocalRotation(Quaternion::AngleAxis(5.0f * frame, Vector3::up()));
        world.Step(1.0 / 30.0);
    }
    ASSERT_EQ(probe->shown.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        // Checks the output rig first: 5, 10 and 15 degrees prove that the pose changes each
        // frame, so a target lagging by one frame could not pass the next check.
        EXPECT_LT(RadiansBetween(probe->output[f], Quaternion::AngleAxis(5.0f * (f + 1), Vector3::up())), kRad);
        EXPECT_LT(RadiansBetween(probe->shown[f], probe->output[f]), kRad);
    }
}

TEST_F(RetargetTest, AWriterAfterTheRetargeterIsShownOneFrameLate) {
    engine::Object::Destroy(source->GetComponent<MoCapAnimBlender4>());
    engine::Animator* vrm = Instance(OtherProportions(), "vrm");
    HandContactRetargetExperiment* retargeter = Attach(vrm);
    // With the blender gone the retargeter takes its source from this field, and the neck is left
    // to the late writer alone.
    retargeter->source = source;
    LateOutputWriter* writer = engine::GameObject::Create("full body")->AddComponent<LateOutputWriter>();
    writer->outputRig = source;
    Probe* probe = engine::GameObject::Create("probe")->AddComponent<Probe>();
    probe->outputRig = source;
    probe->vrmRig = vrm;
    for (int frame = 1; frame <= 3; ++frame) world.Step(1.0 / 30.0);
    ASSERT_EQ(probe->shown.size(), 3u);
    // In the first frame the retargeter runs before anything has turned the neck, so it copies the
    // rest pose.
    EXPECT_LT(RadiansBetween(probe->shown[0], Quaternion::identity()), kRad);
    for (std::size_t f = 1; f < 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_LT(RadiansBetween(probe->shown[f], probe->output[f - 1]), kRad);
        // Neighbouring frames are 5 degrees apart, about 0.087 rad, so a bound of 0.05 tells the
        // previous frame's pose from the current one.
        EXPECT_GT(RadiansBetween(probe->shown[f], probe->output[f]), 0.05);
    }
}

}  // namespace
}  // namespace retarget_test
