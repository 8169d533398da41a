// Finger pose offsets: the default table's rows, the late-pass place after every finger writer, and the
// recorded base that keeps a bone nobody rewrites at one offset.
#include "avatar/finger_pose_offsets.hpp"

#include <gtest/gtest.h>

#include "avatar_rig_fixtures.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "platform/vrm/vrm_import.hpp"
#include "platform/vrm/vrm_instance.hpp"
#include "vrm_fixtures.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using humanoidtest::AxisAngle;
using humanoidtest::Mul;
using rigfixture::Bone;
using rigfixture::PoseWriter;

// Euler(x, y, 0) in degrees: x first, then y.
Quaternion EulerXY(double x, double y) { return Mul(AxisAngle(y, 0, 1, 0), AxisAngle(x, 1, 0, 0)); }

constexpr HumanBodyBones kFingerBones[] = {
    HumanBodyBones::LeftIndexProximal,  HumanBodyBones::LeftIndexIntermediate,  HumanBodyBones::LeftIndexDistal,
    HumanBodyBones::LeftRingProximal,   HumanBodyBones::LeftRingIntermediate,   HumanBodyBones::RightRingProximal,
    HumanBodyBones::RightRingIntermediate, HumanBodyBones::RightRingDistal,     HumanBodyBones::RightIndexProximal,
    HumanBodyBones::RightLittleIntermediate};

class FingerPoseOffsetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hand solvers find none of their rig here; they only publish the curls set below.
        engine::LogCapture quiet;
        left = engine::GameObject::Create("handL")->AddComponent<Tolvane::AvatarHandLeft>();
        right = engine::GameObject::Create("handR")->AddComponent<Tolvane::AvatarHandRight>();
        left->SetEnabled(false);
        right->SetEnabled(false);
    }
    // A rig with the offsets on its root; the hand sources are found in the scene.
    FingerPoseOffsets* Offsets(engine::GameObject* rig) { return rig->AddComponent<FingerPoseOffsets>(); }
    // A base pose on every listed finger bone, written each frame by a writer at `order`.
    PoseWriter* Writer(engine::GameObject* rig, int order, double degrees) {
        auto* w = rig->AddComponent<PoseWriter>(order);
        for (HumanBodyBones b : kFingerBones) w->Set(Bone(rig, b), AxisAngle(degrees, 0, 0, 1));
        return w;
    }

    engine::World world;
    rigfixture::Rigs rigs;
    Tolvane::AvatarHandLeft* left = nullptr;
    Tolvane::AvatarHandRight* right = nullptr;
};

TEST_F(FingerPoseOffsetsTest, CurlsBendTheirRowsOnTopOfThePose) {
    const struct {
        const char* what;
        float lindex, lring, rring;
        struct Expect {
            HumanBodyBones bone;
            Quaternion offset;  // on top of the written pose
        } expect[4];
    } cases[] = {
        {"left index 0.5: proximal (-15, 0, 0), intermediate row is zero",
         0.5f, 0.0f, 0.0f,
         {{HumanBodyBones::LeftIndexProximal, EulerXY(-15, 0)},
          {HumanBodyBones::LeftIndexIntermediate, Quaternion::identity()},
          {HumanBodyBones::LeftIndexDistal, Quaternion::identity()},
          {HumanBodyBones::RightIndexProximal, Quaternion::identity()}}},
        {"right ring 1: (-5, 5, 0) and (-10, 5, 0)",
         0.0f, 0.0f, 1.0f,
         {{HumanBodyBones::RightRingProximal, EulerXY(-5, 5)},
          {HumanBodyBones::RightRingIntermediate, EulerXY(-10, 5)},
          {HumanBodyBones::RightRingDistal, Quaternion::identity()},
          {HumanBodyBones::LeftRingProximal, Quaternion::identity()}}},
        {"left ring 0.4: (-12, 0, 0) and (-12, -6, 0)",
         0.0f, 0.4f, 0.0f,
         {{HumanBodyBones::LeftRingProximal, EulerXY(-12, 0)},
          {HumanBodyBones::LeftRingIntermediate, EulerXY(-12, -6)},
          {HumanBodyBones::RightRingProximal, Quaternion::identity()},
          {HumanBodyBones::LeftIndexProximal, Quaternion::identity()}}},
    };
    engine::GameObject* rig = rigs.Make(rigfixture::DefaultData(), "robot");
    Writer(rig, 0, 20);
    Offsets(rig);
    const Quaternion pose = AxisAngle(20, 0, 0, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        left->lindex = c.lindex;
        left->lring = c.lring;
        right->lring = c.rring;
        world.Step(0.02);
        for (const auto& e : c.expect) {
            EXPECT_SAME_ROTATION(Bone(rig, e.bone)->localRotation(), Mul(pose, e.offset), 1e-3)
                << engine::HumanBodyBonesName(e.bone);
        }
    }
    // Curl exactly 0 everywhere: every finger keeps the written pose bit for bit.
    left->lindex = left->lring = right->lring = 0.0f;
    world.Step(0.02);
    for (HumanBodyBones b : kFingerBones) {
        EXPECT_TRUE(engine::detail::SameBits(Bone(rig, b)->localRotation(), pose)) << engine::HumanBodyBonesName(b);
    }
}

// The offsets run after the blender (0), the retargeter (11150) and the full-body blender (18300): the
// shown pose is the last writer's with the offset on top, on the default rig, on an avatar of other
// proportions and rest axes built from data, and on an imported VRM (rest rotations in the file).
TEST_F(FingerPoseOffsetsTest, TheOffsetSurvivesTheLatePassAfterEveryFingerWriter) {
    auto other = rigfixture::DefaultData();
    rigfixture::Lengthen(other, {"index1.L", "index2.L", "hand.L"}, 1.3f);
    rigfixture::TurnRest(other, "hand.L", AxisAngle(40, 1, 0, 0));
    rigfixture::TurnRest(other, "index1.L", AxisAngle(-25, 0, 1, 0));
    const vrm::ImportResult imported = vrm::ImportVrm(vrmgen::RigidVrm1().doc.Pack());
    ASSERT_NE(imported.model, nullptr) << imported.error;
    enum class Rig { Default, Other, Vrm };
    const struct {
        const char* what;
        Rig rig;
        int writers[3];
        double lastDegrees;
    } cases[] = {
        {"default rig, half-body blender", Rig::Default, {0, -1, -1}, 10},
        {"other avatar, retargeter", Rig::Other, {0, 11150, -1}, 20},
        {"other avatar, retargeter and full-body blender", Rig::Other, {0, 11150, 18300}, 30},
        {"imported VRM, retargeter", Rig::Vrm, {-1, 11150, -1}, 20},
        {"imported VRM, retargeter and full-body blender", Rig::Vrm, {-1, 11150, 18300}, 30},
    };
    left->lindex = 1.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine::GameObject* rig = c.rig == Rig::Vrm     ? vrm::Instantiate(*imported.model, {}, "VRM")->gameObject()
                                  : c.rig == Rig::Other ? rigs.Make(other, "other")
                                                        : rigs.Make(rigfixture::DefaultData(), "robot");
        // The offsets are added first, so a tie in order would run them first.
        Offsets(rig);
        for (int k = 0; k < 3; ++k)
            if (c.writers[k] >= 0) Writer(rig, c.writers[k], 10.0 * (k + 1));
        for (int frame = 0; frame < 3; ++frame) world.Step(0.02);
        EXPECT_SAME_ROTATION(Bone(rig, HumanBodyBones::LeftIndexProximal)->localRotation(),
                             Mul(AxisAngle(c.lastDegrees, 0, 0, 1), EulerXY(-30, 0)), 1e-3);
        engine::Object::Destroy(rig);
    }
}

TEST_F(FingerPoseOffsetsTest, WithoutAWriterTheOffsetIsAppliedOnceNotEveryFrame) {
    engine::GameObject* rig = rigs.Make(rigfixture::DefaultData(), "robot");
    engine::Transform* proximal = Bone(rig, HumanBodyBones::RightIndexProximal);
    const Quaternion pose = AxisAngle(-15, 0, 0, 1);
    proximal->SetLocalRotation(pose);
    Offsets(rig);
    right->lindex = 1.0f;
    for (int frame = 0; frame < 100; ++frame) world.Step(0.02);
    EXPECT_SAME_ROTATION(proximal->localRotation(), Mul(pose, EulerXY(-5, 5)), 1e-3);
    // A new curl replaces the offset; curl 0 takes it away again.
    right->lindex = 0.5f;
    world.Step(0.02);
    EXPECT_SAME_ROTATION(proximal->localRotation(), Mul(pose, EulerXY(-2.5, 2.5)), 1e-3);
    right->lindex = 0.0f;
    world.Step(0.02);
    EXPECT_SAME_ROTATION(proximal->localRotation(), pose, 1e-4);
    // Someone else moving the bone makes that the new base.
    right->lindex = 1.0f;
    world.Step(0.02);
    const Quaternion moved = AxisAngle(30, 0, 1, 0);
    proximal->SetLocalRotation(moved);
    world.Step(0.02);
    world.Step(0.02);
    EXPECT_SAME_ROTATION(proximal->localRotation(), Mul(moved, EulerXY(-5, 5)), 1e-3);
}

TEST_F(FingerPoseOffsetsTest, MissingBonesRigsAndSourcesChangeNothing) {
    // A rig without finger bones.
    auto noFingers = rigfixture::DefaultData();
    for (int b = engine::ToIndex(HumanBodyBones::LeftThumbProximal); b <= engine::ToIndex(HumanBodyBones::RightLittleDistal); ++b)
        noFingers.humanoid[b] = -1;
    engine::GameObject* bare = rigs.Make(noFingers, "bare");
    FingerPoseOffsets* onBare = Offsets(bare);
    // An object without any rig above it.
    FingerPoseOffsets* loose = engine::GameObject::Create("loose")->AddComponent<FingerPoseOffsets>();
    // A rig whose hand sources are gone.
    engine::GameObject* rig = rigs.Make(rigfixture::DefaultData(), "robot");
    Writer(rig, 0, 20);
    FingerPoseOffsets* noSources = Offsets(rig);
    left->lindex = right->lring = 1.0f;
    engine::Object::Destroy(left->gameObject());
    engine::Object::Destroy(right->gameObject());

    engine::LogCapture log;
    for (int frame = 0; frame < 3; ++frame) world.Step(0.02);
    EXPECT_EQ(log.entries().size(), 0u);
    for (FingerPoseOffsets* o : {onBare, loose, noSources}) EXPECT_TRUE(o->resolved());
    for (const auto& e : onBare->entries) EXPECT_FALSE(e.Resolved);
    EXPECT_EQ(loose->targetAnimator.get(), nullptr);
    for (HumanBodyBones b : kFingerBones) {
        EXPECT_TRUE(engine::detail::SameBits(Bone(rig, b)->localRotation(), AxisAngle(20, 0, 0, 1)));
    }
    for (const auto& e : noSources->entries) EXPECT_EQ(e.LastLerp, 0.0f);
}

TEST_F(FingerPoseOffsetsTest, BindingIsRedoneOnlyWhenAskedOrReEnabled) {
    engine::GameObject* rig = rigs.Make(rigfixture::DefaultData(), "robot");
    FingerPoseOffsets* o = Offsets(rig);
    world.Step(0.02);
    EXPECT_EQ(o->leftSource.get(), left);
    EXPECT_EQ(o->rightSource.get(), right);
    EXPECT_EQ(o->entries.size(), 16u);
    EXPECT_EQ(o->entries[0].Resolved.get(), Bone(rig, HumanBodyBones::LeftIndexProximal));

    auto* replacement = engine::GameObject::Create("handL2")->AddComponent<Tolvane::AvatarHandLeft>();
    replacement->SetEnabled(false);
    engine::Object::Destroy(left->gameObject());
    world.Step(0.02);
    EXPECT_EQ(o->leftSource.get(), nullptr);  // not looked up again by itself
    o->SetEnabled(false);
    o->SetEnabled(true);
    EXPECT_FALSE(o->resolved());
    world.Step(0.02);
    EXPECT_EQ(o->leftSource.get(), replacement);
    o->InvalidateBindings();
    EXPECT_FALSE(o->resolved());
}

}  // namespace
