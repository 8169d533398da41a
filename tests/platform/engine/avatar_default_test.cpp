// The shipped default avatar: the bind-pose facts the solvers rely on, its face mesh and idle clip.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "humanoid_test_support.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;

// Gives each test a new World holding one instance of the default avatar. The raw pointers only
// refer to objects made by Instantiate; the fixture does not delete them.
class DefaultAvatarTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests can use prefab,
    // robot and animator without checking them again.
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        // Prints the asset path on failure, since a missing or unreadable file is the first thing
        // to look for.
        ASSERT_NE(prefab, nullptr) << engine::DefaultAvatarAssetPath();
        robot = prefab->Instantiate("robot");
        ASSERT_NE(robot, nullptr);
        animator = robot->GetComponent<engine::Animator>();
        ASSERT_NE(animator, nullptr);
    }
    // Gives null for a bone the avatar does not map, which the first test below relies on.
    engine::Transform* Bone(HumanBodyBones b) const { return animator->GetBoneTransform(b); }
    // World position of a bone. It dereferences the transform, so call it only for mapped bones,
    // which here excludes UpperChest and Jaw.
    engine::Vector3 At(HumanBodyBones b) const { return Bone(b)->position(); }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    engine::GameObject* robot = nullptr;
    engine::Animator* animator = nullptr;
};

// Fixes the mapping in both directions: a bone that disappears fails, and so does one that is
// newly mapped.
TEST_F(DefaultAvatarTest, MapsEveryBoneButUpperChestAndJaw) {
    EXPECT_TRUE(animator->isHuman());
    // Walks the enum by number up to kHumanBoneCount, so a bone added to the enum is checked
    // without editing this test.
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        const auto b = static_cast<HumanBodyBones>(i);
        const bool expected = b != HumanBodyBones::UpperChest && b != HumanBodyBones::Jaw;
        EXPECT_EQ(Bone(b) != nullptr, expected) << engine::HumanBodyBonesName(b);
    }
}

// Renaming one of these nodes in the asset would leave the bone mapping intact but break a lookup
// by node name, so the names are fixed separately.
TEST_F(DefaultAvatarTest, NodeNamesTheSolversLookUp) {
    const struct {
        HumanBodyBones bone;
        const char* node;
    } cases[] = {
        {HumanBodyBones::Hips, "hips"},
        {HumanBodyBones::LeftIndexProximal, "index1.L"},   {HumanBodyBones::LeftMiddleProximal, "middle1.L"},
        {HumanBodyBones::LeftRingProximal, "ring1.L"},     {HumanBodyBones::LeftLittleProximal, "pinky1.L"},
        {HumanBodyBones::RightIndexProximal, "index1.R"},  {HumanBodyBones::RightMiddleProximal, "middle1.R"},
        {HumanBodyBones::RightRingProximal, "ring1.R"},    {HumanBodyBones::RightLittleProximal, "pinky1.R"},
    };
    for (const auto& c : cases) EXPECT_EQ(Bone(c.bone)->gameObject()->name(), c.node);
}

// Checks the pose by comparing bone positions, with exact numbers only for the hips. Left is -x,
// up is +y and forward is +z.
TEST_F(DefaultAvatarTest, BindPoseIsAForwardFacingTPose) {
    const engine::Vector3 hips = Bone(HumanBodyBones::Hips)->localPosition();
    EXPECT_FLOAT_EQ(hips.x, 0.0f);
    EXPECT_FLOAT_EQ(hips.y, 0.8787938f);
    EXPECT_FLOAT_EQ(hips.z, 0.002470553f);
    // The hips hang directly under the instance's root, so their local position is also their
    // position relative to the avatar.
    EXPECT_EQ(Bone(HumanBodyBones::Hips)->parent(), robot->transform());
    for (HumanBodyBones leg : {HumanBodyBones::LeftUpperLeg, HumanBodyBones::RightUpperLeg}) {
        // The upper legs have to start clearly below the hips, by more than 0.03, not merely at a
        // lower value.
        EXPECT_LT(At(leg).y, At(HumanBodyBones::Hips).y - 0.03f) << engine::HumanBodyBonesName(leg);
    }

    // Identity local rotation on the spine, neck, head, arm, hand and finger bones (the whole rig here).
    std::vector<HumanBodyBones> straight = {HumanBodyBones::Spine, HumanBodyBones::Chest, HumanBodyBones::Neck,
                                            HumanBodyBones::Head, HumanBodyBones::LeftShoulder,
                                            HumanBodyBones::RightShoulder};
    // Adds bones by raw enum value, so renumbering HumanBodyBones would silently change which ones
    // are checked. The two ranges give 6 and 30 bones, 42 together with the six named above.
    for (int i = 13; i <= 18; ++i) straight.push_back(static_cast<HumanBodyBones>(i));
    for (int i = 24; i <= 53; ++i) straight.push_back(static_cast<HumanBodyBones>(i));
    for (HumanBodyBones b : straight) {
        // With identity local rotations, a bone's local axes line up with those of its parent, so
        // a solver can treat a local rotation as the offset from the bind pose.
        EXPECT_SAME_ROTATION(Bone(b)->localRotation(), engine::Quaternion::identity(), 1e-6) << engine::HumanBodyBonesName(b);
    }

    // Arms level along -x (left) and +x (right), fingers continuing them.
    const HumanBodyBones left[] = {HumanBodyBones::LeftShoulder, HumanBodyBones::LeftUpperArm, HumanBodyBones::LeftLowerArm,
                                   HumanBodyBones::LeftHand, HumanBodyBones::LeftMiddleProximal,
                                   HumanBodyBones::LeftMiddleIntermediate, HumanBodyBones::LeftMiddleDistal};
    // Lists the same joints in the same order as the left array, because the loop compares the two
    // index by index.
    const HumanBodyBones right[] = {HumanBodyBones::RightShoulder, HumanBodyBones::RightUpperArm, HumanBodyBones::RightLowerArm,
                                    HumanBodyBones::RightHand, HumanBodyBones::RightMiddleProximal,
                                    HumanBodyBones::RightMiddleIntermediate, HumanBodyBones::RightMiddleDistal};
    // Starts at 1 because each joint is compared with the one before it. The shoulder at index 0
    // therefore serves only as a starting point for x, and its own height and mirroring are not
    // checked.
    for (int i = 1; i < 7; ++i) {
        EXPECT_LT(At(left[i]).x, At(left[i - 1]).x);
        EXPECT_GT(At(right[i]).x, At(right[i - 1]).x);
        // Compares with the upper arm, not with the previous joint, so small height errors cannot
        // add up along the chain unnoticed.
        EXPECT_NEAR(At(left[i]).y, At(HumanBodyBones::LeftUpperArm).y, 1e-5f);
        // Mirror symmetry about x = 0: a left hand at x = -0.7 needs a right hand at 0.7.
        EXPECT_NEAR(At(right[i]).x, -At(left[i]).x, 1e-5f);
    }
    // Facing +z: eyes in front of the head, toes in front of the ankles; the thumbs point forward.
    EXPECT_GT(At(HumanBodyBones::LeftEye).z, At(HumanBodyBones::Head).z + 0.05f);
    // Catches swapped eyes, which the forward check alone would let through.
    EXPECT_LT(At(HumanBodyBones::LeftEye).x, 0.0f);
    EXPECT_GT(At(HumanBodyBones::RightToes).z, At(HumanBodyBones::RightFoot).z + 0.05f);
    EXPECT_GT(At(HumanBodyBones::LeftThumbDistal).z, At(HumanBodyBones::LeftThumbProximal).z);
    // Upright chain.
    const HumanBodyBones trunk[] = {HumanBodyBones::Hips, HumanBodyBones::Spine, HumanBodyBones::Chest,
                                    HumanBodyBones::Neck, HumanBodyBones::Head};
    for (int i = 1; i < 5; ++i) EXPECT_GT(At(trunk[i]).y, At(trunk[i - 1]).y);
}

// Wide tolerances leave room to adjust the model: the forearm may be 0.22 to 0.28, the shoulder
// span 0.31 to 0.39 and the head height 1.45 to 1.65.
TEST_F(DefaultAvatarTest, RealisticProportions) {
    const float forearm = engine::Vector3::Distance(At(HumanBodyBones::LeftLowerArm), At(HumanBodyBones::LeftHand));
    EXPECT_NEAR(forearm, 0.25f, 0.03f);
    const float shoulders = engine::Vector3::Distance(At(HumanBodyBones::LeftUpperArm), At(HumanBodyBones::RightUpperArm));
    EXPECT_NEAR(shoulders, 0.35f, 0.04f);
    EXPECT_NEAR(At(HumanBodyBones::Head).y, 1.55f, 0.1f);
    // The palm is spanned by the index and middle proximal offsets: they must not be collinear.
    const engine::Vector3 index = Bone(HumanBodyBones::LeftIndexProximal)->localPosition();
    const engine::Vector3 middle = Bone(HumanBodyBones::LeftMiddleProximal)->localPosition();
    // The cross product's length is the product of both lengths and the sine of the angle between
    // them, so it falls to zero for parallel offsets. With offsets 0.1 long, the limit of 1e-4
    // corresponds to an angle of about 0.6 degrees.
    EXPECT_GT(engine::Vector3::Cross(index, middle).magnitude(), 1e-4f);
}

// Compares names by index, so the order of the blendshapes is fixed as well as their presence;
// weights are set by index, and a reordered mesh would move the wrong part of the face.
TEST_F(DefaultAvatarTest, FaceMeshCarriesTheArKitBlendshapes) {
    const char* const arkit[52] = {
        "eyeBlinkLeft", "eyeLookDownLeft", "eyeLookInLeft", "eyeLookOutLeft", "eyeLookUpLeft", "eyeSquintLeft",
        "eyeWideLeft", "eyeBlinkRight", "eyeLookDownRight", "eyeLookInRight", "eyeLookOutRight", "eyeLookUpRight",
        "eyeSquintRight", "eyeWideRight", "jawForward", "jawLeft", "jawRight", "jawOpen", "mouthClose",
        "mouthFunnel", "mouthPucker", "mouthLeft", "mouthRight", "mouthSmileLeft", "mouthSmileRight",
        "mouthFrownLeft", "mouthFrownRight", "mouthDimpleLeft", "mouthDimpleRight", "mouthStretchLeft",
        "mouthStretchRight", "mouthRollLower", "mouthRollUpper", "mouthShrugLower", "mouthShrugUpper",
        "mouthPressLeft", "mouthPressRight", "mouthLowerDownLeft", "mouthLowerDownRight", "mouthUpperUpLeft",
        "mouthUpperUpRight", "browDownLeft", "browDownRight", "browInnerUp", "browOuterUpLeft", "browOuterUpRight",
        "cheekPuff", "cheekSquintLeft", "cheekSquintRight", "noseSneerLeft", "noseSneerRight", "tongueOut"};
    std::vector<engine::SkinnedMeshRenderer*> renderers;
    robot->GetComponentsInChildren(renderers, true);
    engine::SkinnedMeshRenderer* face = nullptr;
    for (auto* r : renderers) {
        // The face is recognised by having blendshapes, not by its name. If several meshes had
        // some, the last one found would be used. The null check must come first, since a renderer
        // may have no mesh.
        if (r->sharedMesh() != nullptr && r->sharedMesh()->blendShapeCount() > 0) face = r;
    }
    ASSERT_NE(face, nullptr);
    // Has to be an ASSERT, because the loop below asks for names by index up to 51.
    ASSERT_EQ(face->blendShapeCount(), 52);
    for (int i = 0; i < 52; ++i) EXPECT_EQ(face->sharedMesh()->GetBlendShapeName(i), arkit[i]) << i;
    // The face sits on the head: its bounds hold both eyes.
    EXPECT_TRUE(face->bounds().Contains(At(HumanBodyBones::LeftEye)));
    EXPECT_TRUE(face->bounds().Contains(At(HumanBodyBones::RightEye)));
}

// Samples the clip directly, without running the Animator, so only the curve data is tested.
TEST_F(DefaultAvatarTest, IdleClipLoopsWithArmsDownAndASlightSway) {
    const auto& states = prefab->controller()->states();
    ASSERT_FALSE(states.empty());
    // Takes the first state of the controller as the idle one, so the order of the states matters.
    const engine::AnimationClip& idle = *states.front().clip;
    EXPECT_TRUE(idle.isLooping());
    ASSERT_GT(idle.length(), 0.0f);
    const auto* left = idle.FindCurve(HumanBodyBones::LeftUpperArm);
    const auto* right = idle.FindCurve(HumanBodyBones::RightUpperArm);
    ASSERT_TRUE(left != nullptr && right != nullptr);

    double sway = 0.0;
    const engine::Quaternion start = engine::AnimationClip::Sample(*left, 0.0f);
    // Takes 41 evenly spaced samples including both ends: k = 0 is the start, k = 20 the middle
    // and k = 40 the full length.
    for (int k = 0; k <= 40; ++k) {
        const float t = idle.length() * k / 40.0f;
        // The parents (shoulders) stay at bind, so the local rotation aims the arm in the body frame.
        const engine::Vector3 l = humanoidtest::Rotate(engine::AnimationClip::Sample(*left, t), {-1, 0, 0});
        // In the bind pose the right arm points along +x, so rotating that unit vector gives the
        // arm's direction. A y below -0.85 keeps it within about 32 degrees of straight down.
        const engine::Vector3 r = humanoidtest::Rotate(engine::AnimationClip::Sample(*right, t), {1, 0, 0});
        EXPECT_LT(l.y, -0.85f) << t;
        EXPECT_LT(r.y, -0.85f) << t;
        // Keeps the largest deviation from the first pose, not the sum, so the result does not
        // depend on the number of samples.
        sway = std::max(sway, humanoidtest::AngleBetween(engine::AnimationClip::Sample(*left, t), start));
    }
    // The lower limit fails a clip that stands still, and the upper one a clip that visibly swings
    // its arms.
    EXPECT_GT(sway, 0.5);
    EXPECT_LT(sway, 10.0);
    // Seamless loop: the end pose is the start pose.
    for (const auto& curve : idle.curves()) {
        // Compares the two ends of each curve, because a difference there would show as a jump at
        // the moment the clip wraps round.
        EXPECT_SAME_ROTATION(engine::AnimationClip::Sample(curve, 0.0f), engine::AnimationClip::Sample(curve, idle.length()), 1e-4)
            << engine::HumanBodyBonesName(curve.bone);
    }
}

// Makes a second instance beside the fixture's own, to see what the two share and what each must
// own.
TEST_F(DefaultAvatarTest, InstancesStandAtTheOriginAndShareMeshes) {
    engine::GameObject* second = prefab->Instantiate("robotAnim");
    auto* other = second->GetComponent<engine::Animator>();
    // The world position equals the local bind position from the pose test, which places the
    // second root at the origin too, whatever the first instance does.
    EXPECT_VEC_NEAR(other->GetBoneTransform(HumanBodyBones::Hips)->position(), engine::Vector3(0.0f, 0.8787938f, 0.002470553f), 1e-7);
    EXPECT_EQ(other->avatar(), animator->avatar());
    // Transforms must be separate, or posing one avatar would move the other.
    EXPECT_NE(other->GetBoneTransform(HumanBodyBones::Head), animator->GetBoneTransform(HumanBodyBones::Head));
    std::vector<engine::SkinnedMeshRenderer*> a, b;
    robot->GetComponentsInChildren(a, true);
    second->GetComponentsInChildren(b, true);
    // The loop indexes both vectors with one counter, so the sizes have to match first.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Compares pointers: the mesh is one object used by both, not an equal copy. Pairing by
        // index works because both instances are built from the same prefab.
        EXPECT_EQ(a[i]->sharedMesh(), b[i]->sharedMesh());
        ASSERT_FALSE(a[i]->sharedMaterials().empty());
        ASSERT_NE(a[i]->sharedMaterials()[0]->shader(), nullptr);
        EXPECT_EQ(a[i]->sharedMaterials()[0]->shader()->name(), "Standard");
    }
}

}  // namespace
