// Muscle-space pose access on a rig: known values, values past the range, round trips, root independence,
// retargeting across proportions and rigs with extra nodes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "humanoid_test_support.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/human_pose_handler.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::HumanPose;
using engine::HumanPoseHandler;
using engine::Quaternion;
using engine::Vector3;
using humanoidtest::AxisAngle;

class HumanPoseHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        robot = prefab->Instantiate("robot");
        animator = robot->GetComponent<engine::Animator>();
    }
    engine::Transform* Bone(HumanBodyBones b) const { return animator->GetBoneTransform(b); }
    HumanPose Read(engine::GameObject* rig) const {
        HumanPose p;
        HumanPoseHandler(rig->GetComponent<engine::Animator>()->avatar(), rig->transform()).GetHumanPose(p);
        return p;
    }
    static HumanPose RandomPose(unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> v(-1.0f, 1.0f);
        HumanPose p;
        p.bodyPosition = {0.05f, 0.9f, -0.1f};
        p.bodyRotation = AxisAngle(25, 0, 1, 0);
        for (float& m : p.muscles) m = v(rng);
        return p;
    }
    // Muscles of bones the default avatar lacks (UpperChest 6..8, Jaw 19..20).
    static bool Unmapped(int m) { return (m >= 6 && m <= 8) || m == 19 || m == 20; }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    engine::GameObject* robot = nullptr;
    engine::Animator* animator = nullptr;
};

TEST_F(HumanPoseHandlerTest, BindPoseReadsTheRestValues) {
    const HumanPose p = Read(robot);
    EXPECT_VEC_NEAR(p.bodyPosition, Vector3(0.0f, 1.0f, 0.002470553f / 0.8787938f), 1e-6);
    EXPECT_SAME_ROTATION(p.bodyRotation, Quaternion::identity(), 1e-4);
    // At bind every joint is at 0 degrees: value = 2 * (-center - min) / (max - min) - 1, which is 0 only
    // where the range is symmetric about the T-pose.
    const struct {
        int muscle;
        float value;
    } cases[] = {{0, 0.0f}, {12, 0.0f}, {21, 2.0f / 7.0f}, {24, 70.0f / 80.0f}, {39, 1.0f / 9.0f}, {40, 0.25f},
                 {42, 70.0f / 80.0f}, {48, 1.0f / 9.0f}, {55, 0.0f}, {59, 0.8f}, {60, 0.0f},
                 {61, 45.0f / 55.0f}, {62, 35.0f / 45.0f}, {91, 0.8f}, {94, 35.0f / 45.0f}};
    for (const auto& c : cases) EXPECT_NEAR(p.muscles[c.muscle], c.value, 1e-5f) << c.muscle;
}

TEST_F(HumanPoseHandlerTest, OneBoneMovedChangesOnlyItsMuscle) {
    const HumanPose bind = Read(robot);
    const struct {
        const char* what;
        HumanBodyBones bone;
        Quaternion local;
        int muscle;
        float value;
    } cases[] = {
        {"left upper arm lowered 45", HumanBodyBones::LeftUpperArm, AxisAngle(45, 0, 0, 1), 39, -7.0f / 18.0f},
        {"neck nodding down 20", HumanBodyBones::Neck, AxisAngle(20, 1, 0, 0), 9, -0.5f},
        {"right forearm bent 110", HumanBodyBones::RightLowerArm, AxisAngle(-110, 0, 1, 0), 51, -0.5f},
        {"left ring finger curled 65", HumanBodyBones::LeftRingProximal, AxisAngle(65, 0, 0, 1), 67, -0.5f},
    };
    for (const auto& c : cases) {
        engine::Transform* t = Bone(c.bone);
        t->SetLocalRotation(c.local);
        const HumanPose p = Read(robot);
        t->SetLocalRotation(Quaternion::identity());
        for (int m = 0; m < engine::kMuscleCount; ++m) {
            EXPECT_NEAR(p.muscles[m], m == c.muscle ? c.value : bind.muscles[m], 1e-4f) << c.what << ", muscle " << m;
        }
    }
}

// A bone turned past its muscles' range reads as values beyond -1..1 on the line through the range, and
// writing back what was read leaves it (and every other bone) where it was. Bind rotations are identity
// on this avatar, so a bone's local rotation is its delta in the body frame.
TEST_F(HumanPoseHandlerTest, RotationsPastTheRangeReadBeyondOneAndWriteBackUnchanged) {
    const struct {
        const char* what;
        HumanBodyBones bone;
        Quaternion local;
        int muscle;
        float value;  // 2 * (degrees - center - min) / (max - min) - 1
    } cases[] = {
        {"left index second joint curled 120 (range 100)", HumanBodyBones::LeftIndexIntermediate, AxisAngle(120, 0, 0, 1), 61, -15.0f / 11.0f},
        {"right index second joint curled 120", HumanBodyBones::RightIndexIntermediate, AxisAngle(-120, 0, 0, 1), 81, -15.0f / 11.0f},
        {"left little first joint curled 110 (range 90)", HumanBodyBones::LeftLittleProximal, AxisAngle(110, 0, 0, 1), 71, -1.4f},
        {"left index first joint opened 30 (range 10)", HumanBodyBones::LeftIndexProximal, AxisAngle(-30, 0, 0, 1), 59, 1.4f},
        {"left middle spread 15 (range 7.5)", HumanBodyBones::LeftMiddleProximal, AxisAngle(15, 0, 1, 0), 64, 2.0f},
        {"left thumb distal curled 60 (range 40)", HumanBodyBones::LeftThumbDistal, AxisAngle(60, 0.70710678, 0, 0.70710678), 58, -23.0f / 15.0f},
        {"left upper arm raised 100 (range 80)", HumanBodyBones::LeftUpperArm, AxisAngle(-100, 0, 0, 1), 39, 11.0f / 9.0f},
        {"right upper arm raised 100", HumanBodyBones::RightUpperArm, AxisAngle(100, 0, 0, 1), 48, 11.0f / 9.0f},
        {"left upper arm lowered 120 (range 100)", HumanBodyBones::LeftUpperArm, AxisAngle(120, 0, 0, 1), 39, -11.0f / 9.0f},
        {"left upper arm 120 forward (range 100)", HumanBodyBones::LeftUpperArm, AxisAngle(120, 0, 1, 0), 40, -1.25f},
        {"left upper arm twisted out 120 (range 90)", HumanBodyBones::LeftUpperArm, AxisAngle(120, -1, 0, 0), 41, 4.0f / 3.0f},
        {"left forearm bent 170 (range 150)", HumanBodyBones::LeftLowerArm, AxisAngle(170, 0, 1, 0), 42, -1.25f},
        {"right forearm over-stretched 20 (range 10)", HumanBodyBones::RightLowerArm, AxisAngle(20, 0, 1, 0), 51, 1.125f},
        {"left upper leg 120 forward (range 90)", HumanBodyBones::LeftUpperLeg, AxisAngle(-120, 1, 0, 0), 21, -10.0f / 7.0f},
        {"right upper leg 70 back (range 50)", HumanBodyBones::RightUpperLeg, AxisAngle(70, 1, 0, 0), 29, 9.0f / 7.0f},
        {"left knee bent 170 (range 150)", HumanBodyBones::LeftLowerLeg, AxisAngle(170, 1, 0, 0), 24, -1.25f},
        {"right foot 70 up (range 50)", HumanBodyBones::RightFoot, AxisAngle(-70, 1, 0, 0), 34, -1.4f},
        {"spine bent forward 60 (range 40)", HumanBodyBones::Spine, AxisAngle(60, 1, 0, 0), 0, -1.5f},
        {"spine bent back 60", HumanBodyBones::Spine, AxisAngle(-60, 1, 0, 0), 0, 1.5f},
        {"spine twisted left 70 (range 40)", HumanBodyBones::Spine, AxisAngle(-70, 0, 1, 0), 2, -1.75f},
        {"chest bent right 50 (range 40)", HumanBodyBones::Chest, AxisAngle(-50, 0, 0, 1), 4, 1.25f},
        {"head nodding down 60 and turned right 50", HumanBodyBones::Head,
         humanoidtest::Mul(AxisAngle(60, 1, 0, 0), AxisAngle(50, 0, 1, 0)), 12, -1.5f},
        // Value 0 of the upper arm's front-back lies 20 degrees forward; the rate is the same either side.
        {"left upper arm 19 forward", HumanBodyBones::LeftUpperArm, AxisAngle(19, 0, 1, 0), 40, 0.0125f},
        {"left upper arm 21 forward", HumanBodyBones::LeftUpperArm, AxisAngle(21, 0, 1, 0), 40, -0.0125f},
    };
    const HumanPose bind = Read(robot);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine::Transform* t = Bone(c.bone);
        t->SetLocalRotation(c.local);
        HumanPoseHandler handler(animator->avatar(), robot->transform());
        HumanPose p;
        handler.GetHumanPose(p);
        EXPECT_NEAR(p.muscles[c.muscle], c.value, 1e-4f);
        handler.SetHumanPose(p);
        EXPECT_SAME_ROTATION(t->localRotation(), c.local, 1e-3);
        for (int i = 1; i < engine::kHumanBoneCount; ++i) {
            const auto b = static_cast<HumanBodyBones>(i);
            if (b != c.bone && Bone(b) != nullptr) {
                EXPECT_SAME_ROTATION(Bone(b)->localRotation(), Quaternion::identity(), 1e-3) << engine::HumanBodyBonesName(b);
            }
        }
        t->SetLocalRotation(Quaternion::identity());
    }
    HumanPose after = Read(robot);
    for (int m = 0; m < engine::kMuscleCount; ++m) EXPECT_NEAR(after.muscles[m], bind.muscles[m], 1e-4f) << m;
}

TEST_F(HumanPoseHandlerTest, PosesRoundTrip) {
    HumanPoseHandler handler(animator->avatar(), robot->transform());
    const HumanPose in = RandomPose(11);
    handler.SetHumanPose(in);
    HumanPose out;
    handler.GetHumanPose(out);
    EXPECT_VEC_NEAR(out.bodyPosition, in.bodyPosition, 1e-5);
    EXPECT_SAME_ROTATION(out.bodyRotation, in.bodyRotation, 1e-3);
    for (int m = 0; m < engine::kMuscleCount; ++m) {
        EXPECT_NEAR(out.muscles[m], Unmapped(m) ? 0.0f : in.muscles[m], 1e-3f) << m;
    }

    // Reading then writing leaves every bone where it was.
    std::vector<Quaternion> before;
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        if (auto* t = Bone(static_cast<HumanBodyBones>(i))) before.push_back(t->localRotation());
    }
    const Vector3 hips = Bone(HumanBodyBones::Hips)->position();
    handler.SetHumanPose(out);
    std::size_t k = 0;
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        if (auto* t = Bone(static_cast<HumanBodyBones>(i))) {
            EXPECT_SAME_ROTATION(t->localRotation(), before[k++], 6e-3) << engine::HumanBodyBonesName(static_cast<HumanBodyBones>(i));
        }
    }
    EXPECT_VEC_NEAR(Bone(HumanBodyBones::Hips)->position(), hips, 1e-5);
}

TEST_F(HumanPoseHandlerTest, PoseIsRelativeToTheRoot) {
    engine::GameObject* moved = prefab->Instantiate("moved");
    moved->transform()->SetPosition({1, 2, 3});
    moved->transform()->SetRotation(AxisAngle(90, 0, 1, 0));
    const HumanPose pose = RandomPose(5);
    HumanPoseHandler(animator->avatar(), robot->transform()).SetHumanPose(pose);
    HumanPoseHandler(animator->avatar(), moved->transform()).SetHumanPose(pose);

    const HumanPose a = Read(robot), b = Read(moved);
    EXPECT_VEC_NEAR(a.bodyPosition, b.bodyPosition, 1e-5);
    EXPECT_SAME_ROTATION(a.bodyRotation, b.bodyRotation, 1e-3);
    for (int m = 0; m < engine::kMuscleCount; ++m) EXPECT_NEAR(a.muscles[m], b.muscles[m], 1e-3f) << m;
    // The moved rig's hips are the first rig's hips carried by the root: 90 about y maps (x, y, z) to (z, y, -x).
    const Vector3 h = Bone(HumanBodyBones::Hips)->position();
    EXPECT_VEC_NEAR(moved->GetComponent<engine::Animator>()->GetBoneTransform(HumanBodyBones::Hips)->position(),
                    Vector3(1 + h.z, 2 + h.y, 3 - h.x), 1e-5);
}

TEST_F(HumanPoseHandlerTest, CopyAcrossProportionsScalesTheBodyAndKeepsJointAngles) {
    engine::AvatarAssetData big = prefab->data();
    big.name = "Big";
    for (auto& n : big.nodes) n.localPosition *= 2.0f;
    auto bigPrefab = engine::AvatarPrefab::Create(big);
    ASSERT_NE(bigPrefab, nullptr);
    engine::GameObject* giant = bigPrefab->Instantiate("giant");
    auto* giantAnimator = giant->GetComponent<engine::Animator>();
    EXPECT_NEAR(giantAnimator->humanScale(), 2.0f * 0.8787938f, 1e-5f);

    HumanPoseHandler(animator->avatar(), robot->transform()).SetHumanPose(RandomPose(3));
    HumanPose pose = Read(robot);
    HumanPoseHandler(giantAnimator->avatar(), giant->transform()).SetHumanPose(pose);

    const Vector3 small = Bone(HumanBodyBones::Hips)->position();
    EXPECT_VEC_NEAR(giantAnimator->GetBoneTransform(HumanBodyBones::Hips)->position(), small * 2.0f, 1e-5);
    for (int i = 1; i < engine::kHumanBoneCount; ++i) {
        const auto b = static_cast<HumanBodyBones>(i);
        if (Bone(b) == nullptr) continue;
        EXPECT_SAME_ROTATION(giantAnimator->GetBoneTransform(b)->localRotation(), Bone(b)->localRotation(), 6e-3)
            << engine::HumanBodyBonesName(b);
    }
}

TEST_F(HumanPoseHandlerTest, ExtraNodesBetweenBonesDoNotChangeThePose) {
    // A second rig whose left shoulder hangs under an extra, rotated node; its bind pose is captured
    // from the hierarchy as it stands, so the T-pose is unchanged.
    engine::GameObject* other = prefab->Instantiate("other");
    auto* otherAnimator = other->GetComponent<engine::Animator>();
    engine::GameObject* extra = engine::GameObject::Create("extra", otherAnimator->GetBoneTransform(HumanBodyBones::Chest));
    extra->transform()->SetLocalRotation(AxisAngle(30, 0, 0, 1));
    otherAnimator->GetBoneTransform(HumanBodyBones::LeftShoulder)->SetParent(extra->transform(), true);
    engine::HumanDescription description;
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        if (prefab->data().humanoid[i] >= 0) {
            description.human.push_back({prefab->data().nodes[prefab->data().humanoid[i]].name,
                                         std::string(engine::HumanBodyBonesName(static_cast<HumanBodyBones>(i)))});
        }
    }
    auto avatar = engine::AvatarBuilder::BuildHumanAvatar(other->transform(), description);
    ASSERT_TRUE(avatar->isValid()) << avatar->validationError();

    const HumanPose pose = RandomPose(9);
    HumanPoseHandler(animator->avatar(), robot->transform()).SetHumanPose(pose);
    HumanPoseHandler handler(avatar, other->transform());
    handler.SetHumanPose(pose);
    for (HumanBodyBones b : {HumanBodyBones::LeftShoulder, HumanBodyBones::LeftHand, HumanBodyBones::LeftIndexDistal}) {
        EXPECT_SAME_ROTATION(otherAnimator->GetBoneTransform(b)->rotation(), Bone(b)->rotation(), 1e-2) << engine::HumanBodyBonesName(b);
        EXPECT_VEC_NEAR(otherAnimator->GetBoneTransform(b)->position(), Bone(b)->position(), 1e-4);
    }
    HumanPose back;
    handler.GetHumanPose(back);
    for (int m = 37; m <= 45; ++m) EXPECT_NEAR(back.muscles[m], pose.muscles[m], 1e-3f) << m;
}

// A pose read or written for a subset of bones: the subset matches the whole-body call, the rest of the
// record and of the rig stay as they were.
TEST_F(HumanPoseHandlerTest, MaskedPoseTouchesOnlyTheMaskedBones) {
    using engine::HumanBoneMask;
    const int armMuscles[] = {-1, 39, 40, 41, 42, 43, 44, 45, 95};  // left arm, forearm, hand; two out of range
    const HumanBoneMask arm = HumanPoseHandler::BonesOfMuscles(armMuscles);
    EXPECT_EQ(arm.count(), 3u);
    for (HumanBodyBones b : {HumanBodyBones::LeftUpperArm, HumanBodyBones::LeftLowerArm, HumanBodyBones::LeftHand}) {
        EXPECT_TRUE(arm.test(static_cast<std::size_t>(engine::ToIndex(b)))) << engine::HumanBodyBonesName(b);
    }
    const auto inArm = [](int m) { return m >= 39 && m <= 45; };

    engine::GameObject* other = prefab->Instantiate("other");
    HumanPoseHandler masked(animator->avatar(), robot->transform());
    HumanPoseHandler full(other->GetComponent<engine::Animator>()->avatar(), other->transform());
    const HumanPose start = RandomPose(5);
    masked.SetHumanPose(start);
    full.SetHumanPose(start);

    // Reading: the arm's muscles as the full read gives them, everything else untouched.
    HumanPose whole;
    masked.GetHumanPose(whole);
    HumanPose part;
    part.bodyPosition = {7, 7, 7};
    part.muscles.fill(7.0f);
    masked.GetHumanPose(part, arm);
    EXPECT_EQ(part.bodyPosition.x, 7.0f);
    for (int m = 0; m < engine::kMuscleCount; ++m) {
        EXPECT_EQ(part.muscles[m], inArm(m) ? whole.muscles[m] : 7.0f) << m;
    }

    // Writing: a new arm and a new body position through the mask move the arm only; the whole-body
    // write of the same record on the twin rig agrees on every bone but the hips.
    HumanPose next = start;
    next.bodyPosition = {0.3f, 0.7f, 0.2f};
    for (int m = 39; m <= 45; ++m) next.muscles[m] = -next.muscles[m];
    const Vector3 hips = Bone(HumanBodyBones::Hips)->position();
    masked.SetHumanPose(next, arm);
    full.SetHumanPose(next);
    EXPECT_EQ(Bone(HumanBodyBones::Hips)->position().x, hips.x);
    engine::Animator* twin = other->GetComponent<engine::Animator>();
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        const auto b = static_cast<HumanBodyBones>(i);
        engine::Transform* t = Bone(b);
        if (t == nullptr || b == HumanBodyBones::Hips) continue;
        const Quaternion q = t->localRotation(), r = twin->GetBoneTransform(b)->localRotation();
        EXPECT_TRUE(q.x == r.x && q.y == r.y && q.z == r.z && q.w == r.w) << engine::HumanBodyBonesName(b);
    }

    // The same handler reads a bone moved since its last read afresh.
    HumanPose before;
    masked.GetHumanPose(before, arm);
    Bone(HumanBodyBones::LeftUpperArm)->SetLocalRotation(AxisAngle(45, 0, 0, 1));
    HumanPose after;
    masked.GetHumanPose(after, arm);
    EXPECT_NEAR(after.muscles[39], -7.0f / 18.0f, 1e-4f);
    EXPECT_NE(after.muscles[39], before.muscles[39]);
}

// A handler that has read a pose before reads every later state exactly as a new handler does: a moved
// bone, one moved back to the bits it had, one moved again, a write in between, a node put in between.
TEST_F(HumanPoseHandlerTest, RepeatedReadsMatchAFreshHandler) {
    HumanPoseHandler handler(animator->avatar(), robot->transform());
    handler.SetHumanPose(RandomPose(6));
    engine::Transform* arm = Bone(HumanBodyBones::LeftUpperArm);
    const Quaternion bind = arm->localRotation();
    const auto expectFresh = [&](const char* step) {
        HumanPose kept, fresh;
        handler.GetHumanPose(kept);
        HumanPoseHandler(animator->avatar(), robot->transform()).GetHumanPose(fresh);
        for (int m = 0; m < engine::kMuscleCount; ++m) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(kept.muscles[m]), std::bit_cast<std::uint32_t>(fresh.muscles[m]))
                << step << " muscle " << m;
        }
    };
    expectFresh("first read");
    arm->SetLocalRotation(AxisAngle(45, 0, 0, 1));
    expectFresh("moved");
    arm->SetLocalRotation(bind);
    expectFresh("moved back");
    arm->SetLocalRotation(AxisAngle(-30, 0, 1, 0));
    expectFresh("moved again");
    handler.SetHumanPose(RandomPose(7));
    expectFresh("after a write");
    engine::GameObject* extra = engine::GameObject::Create("extra", Bone(HumanBodyBones::Chest));
    extra->transform()->SetLocalRotation(AxisAngle(20, 1, 0, 0));
    Bone(HumanBodyBones::LeftShoulder)->SetParent(extra->transform(), true);
    expectFresh("node in between");
    extra->transform()->SetLocalRotation(AxisAngle(-20, 1, 0, 0));
    expectFresh("node in between turned");
}

// What a handler wrote and nobody changed since is left out of the changed set; a new local rotation, a
// bone it never wrote, a bone below an extra node and the hips are in it (unmapped bones never are).
TEST_F(HumanPoseHandlerTest, ChangedSetHoldsWhatMovedSinceTheLastWrite) {
    const auto has = [](const engine::HumanBoneMask& m, HumanBodyBones b) {
        return m.test(static_cast<std::size_t>(engine::ToIndex(b)));
    };
    HumanPoseHandler handler(animator->avatar(), robot->transform());
    engine::HumanBoneMask changed = handler.BonesChangedSinceWrite();  // nothing written yet
    EXPECT_TRUE(has(changed, HumanBodyBones::Spine));
    EXPECT_TRUE(has(changed, HumanBodyBones::LeftIndexDistal));
    EXPECT_FALSE(has(changed, HumanBodyBones::UpperChest));  // not on this avatar

    handler.SetHumanPose(RandomPose(3));
    changed = handler.BonesChangedSinceWrite();
    EXPECT_TRUE(has(changed, HumanBodyBones::Hips));
    EXPECT_FALSE(has(changed, HumanBodyBones::Spine));
    EXPECT_FALSE(has(changed, HumanBodyBones::LeftIndexDistal));

    Bone(HumanBodyBones::Spine)->SetLocalRotation(AxisAngle(10, 1, 0, 0));
    changed = handler.BonesChangedSinceWrite();
    EXPECT_TRUE(has(changed, HumanBodyBones::Spine));
    EXPECT_FALSE(has(changed, HumanBodyBones::Chest));  // a moved parent leaves the child's own rotation

    // A masked write of the spine alone takes it out again.
    engine::HumanBoneMask spine;
    spine.set(static_cast<std::size_t>(engine::ToIndex(HumanBodyBones::Spine)));
    handler.SetHumanPose(RandomPose(4), spine);
    EXPECT_FALSE(has(handler.BonesChangedSinceWrite(), HumanBodyBones::Spine));

    // The left shoulder moved under an extra node after the write: always in the set from then on.
    engine::GameObject* extra = engine::GameObject::Create("extra", Bone(HumanBodyBones::Chest));
    Bone(HumanBodyBones::LeftShoulder)->SetParent(extra->transform(), true);
    handler.SetHumanPose(RandomPose(5));
    changed = handler.BonesChangedSinceWrite();
    EXPECT_TRUE(has(changed, HumanBodyBones::LeftShoulder));
    EXPECT_FALSE(has(changed, HumanBodyBones::LeftUpperArm));
}

TEST_F(HumanPoseHandlerTest, UnreadablePoseGivesNaN) {
    auto expectUnreadable = [](const HumanPoseHandler& h, const char* what) {
        HumanPose p;
        p.muscles[3] = 0.5f;
        h.GetHumanPose(p);
        EXPECT_FALSE(h.valid()) << what;
        EXPECT_TRUE(std::isnan(p.bodyPosition.x)) << what;
        EXPECT_EQ(p.muscles[3], 0.0f) << what;
    };
    HumanPoseHandler disposed(animator->avatar(), robot->transform());
    disposed.Dispose();
    expectUnreadable(disposed, "disposed");
    expectUnreadable(HumanPoseHandler(nullptr, robot->transform()), "no avatar");

    HumanPoseHandler handler(animator->avatar(), robot->transform());
    EXPECT_TRUE(handler.valid());
    engine::Object::Destroy(robot);
    expectUnreadable(handler, "root destroyed");
    handler.SetHumanPose(HumanPose{});  // ignored, no crash
}

}  // namespace
