// Bone-frame motion copy between humanoids of other proportions and rest axes: turned bones, the upper
// chest's children, the hips displacement and its body frames, binding and the frame fallbacks.
#include "avatar/humanoid_motion_copy.hpp"

#include <gtest/gtest.h>

#include "avatar_rig_fixtures.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using humanoidtest::AxisAngle;
using humanoidtest::Mul;
using humanoidtest::Rotate;
using rigfixture::Bone;

// The target: arms 1.25 times as long, longer legs, a shorter neck, and rest rotations in the file on
// the upper arms, a lower arm, the chest and a thigh.
engine::AvatarAssetData TargetData() {
    auto d = rigfixture::DefaultData();
    rigfixture::Lengthen(d, {"forearm.L", "hand.L", "forearm.R", "hand.R"}, 1.25f);
    rigfixture::Lengthen(d, {"lower_leg.L", "foot.L", "lower_leg.R", "foot.R"}, 1.1f);
    rigfixture::Lengthen(d, {"head"}, 0.8f);
    rigfixture::TurnRest(d, "upper_arm.L", AxisAngle(70, 0.6, 0, 0.8));
    rigfixture::TurnRest(d, "upper_arm.R", AxisAngle(-40, 0, 1, 0));
    rigfixture::TurnRest(d, "forearm.L", AxisAngle(90, 1, 0, 0));
    rigfixture::TurnRest(d, "chest", AxisAngle(30, 0, 0, 1));
    rigfixture::TurnRest(d, "upper_leg.R", AxisAngle(180, 0, 0, 1));
    return d;
}

class HumanoidMotionCopyTest : public ::testing::Test {
protected:
    void Bind(engine::AvatarAssetData sourceData, engine::AvatarAssetData targetData, float heightScale = 1.0f) {
        source = rigs.Make(std::move(sourceData), "source");
        target = rigs.Make(std::move(targetData), "target");
        copy = target->AddComponent<HumanoidMotionCopy>();
        copy->sourceAnimator = source->GetComponent<engine::Animator>();
        copy->heightScale = heightScale;
        world.Step(0.02);  // Start binds; both stand at rest
        ASSERT_TRUE(copy->bound());
    }
    // Turns a source bone by R in world space (its children go with it).
    void TurnSource(HumanBodyBones b, Quaternion r) {
        engine::Transform* t = Bone(source, b);
        t->SetRotation(Mul(r, t->rotation()));
    }
    Vector3 Axis(HumanBodyBones bone, HumanBodyBones child) const {
        return (Bone(target, child)->position() - Bone(target, bone)->position()).normalized();
    }

    engine::World world;
    rigfixture::Rigs rigs;
    engine::GameObject* source = nullptr;
    engine::GameObject* target = nullptr;
    HumanoidMotionCopy* copy = nullptr;
};

TEST_F(HumanoidMotionCopyTest, ASourceBoneTurnedByRTurnsTheTargetBoneByR) {
    Bind(rigfixture::DefaultData(), TargetData());
    const struct {
        const char* what;
        HumanBodyBones bone, child;
        Quaternion r;
    } cases[] = {
        {"left upper arm lowered", HumanBodyBones::LeftUpperArm, HumanBodyBones::LeftLowerArm, AxisAngle(60, 0, 0, 1)},
        {"left upper arm forward and twisted", HumanBodyBones::LeftUpperArm, HumanBodyBones::LeftLowerArm,
         Mul(AxisAngle(50, 0, 1, 0), AxisAngle(30, 1, 0, 0))},
        {"right upper arm raised", HumanBodyBones::RightUpperArm, HumanBodyBones::RightLowerArm, AxisAngle(70, 0, 0, 1)},
        {"left forearm bent", HumanBodyBones::LeftLowerArm, HumanBodyBones::LeftHand, AxisAngle(-100, 0, 1, 0)},
        {"right thigh forward", HumanBodyBones::RightUpperLeg, HumanBodyBones::RightLowerLeg, AxisAngle(-80, 1, 0, 0)},
        {"chest bent", HumanBodyBones::Chest, HumanBodyBones::Neck, AxisAngle(25, 1, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Quaternion sourceRest = Bone(source, c.bone)->rotation();
        const Quaternion targetRest = Bone(target, c.bone)->rotation();
        const Vector3 axisRest = Axis(c.bone, c.child);
        TurnSource(c.bone, c.r);
        world.Step(0.02);
        EXPECT_VEC_NEAR(Axis(c.bone, c.child), Rotate(c.r, axisRest), 1e-4);
        EXPECT_SAME_ROTATION(Bone(target, c.bone)->rotation(), Mul(c.r, targetRest), 1e-3);
        // The child, turned with it in the source, keeps its rest relative to the parent.
        EXPECT_SAME_ROTATION(Bone(target, c.child)->localRotation(),
                             target->GetComponent<engine::Animator>()->avatar()->rest(c.child)->localRotation, 1e-3);
        Bone(source, c.bone)->SetRotation(sourceRest);
        world.Step(0.02);
        EXPECT_SAME_ROTATION(Bone(target, c.bone)->rotation(), targetRest, 1e-3);
    }
}

// With an upper chest on both rigs, a turn of it must reach its children in the same frame: written
// after them, it would carry them by R twice.
TEST_F(HumanoidMotionCopyTest, TheUpperChestIsWrittenBeforeItsChildren) {
    auto s = rigfixture::DefaultData();
    rigfixture::AddUpperChest(s, 0.12f);
    auto t = TargetData();
    rigfixture::AddUpperChest(t, 0.15f);
    Bind(std::move(s), std::move(t));
    const Quaternion r = AxisAngle(35, 0.8, 0.6, 0);
    const HumanBodyBones moved[] = {HumanBodyBones::UpperChest, HumanBodyBones::Neck, HumanBodyBones::Head,
                                    HumanBodyBones::LeftShoulder, HumanBodyBones::RightUpperArm,
                                    HumanBodyBones::LeftHand, HumanBodyBones::RightIndexDistal};
    Quaternion rest[std::size(moved)];
    for (std::size_t i = 0; i < std::size(moved); ++i) rest[i] = Bone(target, moved[i])->rotation();
    TurnSource(HumanBodyBones::UpperChest, r);
    world.Step(0.02);
    for (std::size_t i = 0; i < std::size(moved); ++i) {
        EXPECT_SAME_ROTATION(Bone(target, moved[i])->rotation(), Mul(r, rest[i]), 1e-3)
            << engine::HumanBodyBonesName(moved[i]);
    }
}

TEST_F(HumanoidMotionCopyTest, HipsFollowTheSourceDisplacementTimesHeightScale) {
    const struct {
        const char* what;
        float heightScale;
        bool targetLacksLeftUpperLeg;
        Vector3 expected;  // target hips displacement for a source step of (0.1, 0.05, 0.2)
    } cases[] = {
        {"scale 1", 1.0f, false, {0.1f, 0.05f, 0.2f}},
        {"scale 0 pins the hips", 0.0f, false, {0.0f, 0.0f, 0.0f}},
        {"scale 2 doubles the step", 2.0f, false, {0.2f, 0.1f, 0.4f}},
        // Right from up x forward is +x, as from the legs: the step is not turned by 180 degrees.
        {"target without a left upper leg", 1.0f, true, {0.1f, 0.05f, 0.2f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine::GameObject* s = rigs.Make(rigfixture::DefaultData(), "source");
        engine::GameObject* t = rigs.Make(TargetData(), "target");
        if (c.targetLacksLeftUpperLeg) engine::Object::Destroy(Bone(t, HumanBodyBones::LeftUpperLeg)->gameObject());
        auto* m = t->AddComponent<HumanoidMotionCopy>();
        m->sourceAnimator = s->GetComponent<engine::Animator>();
        m->heightScale = c.heightScale;
        world.Step(0.02);
        ASSERT_TRUE(m->bound());
        EXPECT_VEC_NEAR(m->targetBody().initialRight, Vector3(1, 0, 0), 1e-6);
        EXPECT_VEC_NEAR(m->targetBody().initialForward, m->sourceBody().initialForward, 1e-6);
        const Vector3 targetRest = Bone(t, HumanBodyBones::Hips)->position();
        engine::Transform* hips = Bone(s, HumanBodyBones::Hips);
        hips->SetPosition(hips->position() + Vector3(0.1f, 0.05f, 0.2f));
        world.Step(0.02);
        EXPECT_VEC_NEAR(Bone(t, HumanBodyBones::Hips)->position() - targetRest, c.expected, 1e-5);
        engine::Object::Destroy(s);
        engine::Object::Destroy(t);
    }
}

TEST_F(HumanoidMotionCopyTest, BindingNeedsTwoHumanoidsAndKeepsTheLastGoodOne) {
    engine::GameObject* t = rigs.Make(TargetData(), "target");
    auto* m = t->AddComponent<HumanoidMotionCopy>();
    EXPECT_TRUE(rigfixture::StepLogsError(world, "HumanoidMotionCopy requires valid source and target Humanoid Animators."));
    EXPECT_FALSE(m->bound());

    // A source without toes: the target's toes are never written.
    auto sd = rigfixture::DefaultData();
    rigfixture::Unmap(sd, {HumanBodyBones::LeftToes});
    engine::GameObject* s = rigs.Make(std::move(sd), "source");
    ASSERT_TRUE(m->RebindSource(s->GetComponent<engine::Animator>()));
    engine::Transform* toes = Bone(t, HumanBodyBones::LeftToes);
    const Quaternion toesPose = AxisAngle(20, 1, 0, 0);
    toes->SetLocalRotation(toesPose);

    engine::GameObject* plain = engine::GameObject::Create("plain");
    engine::GameObject* invalid = engine::GameObject::Create("invalid");
    auto notHumanoid = engine::Avatar::Create("invalid", {}, [](HumanBodyBones, HumanBodyBones) { return false; });
    for (engine::Animator* bad : {static_cast<engine::Animator*>(nullptr), plain->AddComponent<engine::Animator>(),
                                  invalid->AddComponent<engine::Animator>(notHumanoid)}) {
        EXPECT_FALSE(m->RebindSource(bad));
    }
    EXPECT_EQ(m->sourceAnimator.get(), s->GetComponent<engine::Animator>());

    const Quaternion r = AxisAngle(40, 1, 0, 0);
    const Quaternion footRest = Bone(t, HumanBodyBones::LeftFoot)->rotation();
    Bone(s, HumanBodyBones::LeftFoot)->SetRotation(r);
    world.Step(0.02);
    EXPECT_SAME_ROTATION(Bone(t, HumanBodyBones::LeftFoot)->rotation(), Mul(r, footRest), 1e-3);
    EXPECT_TRUE(engine::detail::SameBits(toes->localRotation(), toesPose));

    // The source gone: nothing is written any more.
    engine::Object::Destroy(s);
    Bone(t, HumanBodyBones::LeftFoot)->SetLocalRotation(Quaternion::identity());
    world.Step(0.02);
    EXPECT_TRUE(engine::detail::SameBits(Bone(t, HumanBodyBones::LeftFoot)->localRotation(), Quaternion::identity()));
}

TEST_F(HumanoidMotionCopyTest, BoneFramesFallBackWhenTheirReferencesFail) {
    engine::GameObject* rig = rigs.Make(rigfixture::DefaultData(), "rig");
    const engine::Animator& a = *rig->GetComponent<engine::Animator>();
    auto axis = [&](HumanBodyBones b) { return HumanoidMotionCopy::GetBoneLocalAxis(a, b, *Bone(rig, b)); };
    auto up = [&](HumanBodyBones b, Vector3 ax) { return HumanoidMotionCopy::GetBoneLocalUp(a, b, *Bone(rig, b), ax); };
    // Upper arm: towards the lower arm; up towards the spine, (0.175, -0.41, 0) without its axis part.
    EXPECT_VEC_NEAR(axis(HumanBodyBones::LeftUpperArm), Vector3(-1, 0, 0), 1e-6);
    EXPECT_VEC_NEAR(up(HumanBodyBones::LeftUpperArm, Vector3(-1, 0, 0)), Vector3(0, -1, 0), 1e-6);
    // A distal finger bone has neither a humanoid child nor a child object.
    EXPECT_VEC_NEAR(axis(HumanBodyBones::LeftIndexDistal), Vector3(0, 0, 1), 1e-6);
    // The head has no humanoid child: its first child object, the left eye.
    EXPECT_VEC_NEAR(axis(HumanBodyBones::Head), Vector3(-0.032f, 0.075f, 0.085f).normalized(), 1e-6);
    // Axis along the direction to the spine: up = axis x (1, 0, 0) = (0, 0, -ay) normalised.
    const Vector3 toSpine = Vector3(0.175f, -0.41f, 0.0f).normalized();
    EXPECT_VEC_NEAR(up(HumanBodyBones::LeftUpperArm, toSpine), Vector3(0, 0, 1), 1e-5);
    // Neck turned so world up is its local +x, axis +x: axis x (1,0,0) vanishes, axis x (0,0,1) = (0,-1,0).
    Bone(rig, HumanBodyBones::Neck)->SetRotation(AxisAngle(90, 0, 0, 1));
    EXPECT_VEC_NEAR(up(HumanBodyBones::Neck, Vector3(1, 0, 0)), Vector3(0, -1, 0), 1e-5);
}

}  // namespace
