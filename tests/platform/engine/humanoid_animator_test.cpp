// The Animator component: bone lookup, validity, the clip player in the animation step, Rebind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "humanoid_test_support.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using humanoidtest::AxisAngle;

// Records a bone's local rotation in Update and in LateUpdate.
class Probe : public engine::Component {
public:
    // The probe keeps a plain pointer and reads through it every frame, so the bone has to outlive
    // the probe's last update.
    explicit Probe(engine::Transform* bone) : bone_(bone) {}
    // Animation runs between Update and LateUpdate, so this still sees the pose of the previous
    // frame while LateUpdate sees the new one. Both fields hold just the latest frame.
    void Update() override { inUpdate = bone_->localRotation(); }
    void LateUpdate() override { inLateUpdate = bone_->localRotation(); }
    Quaternion inUpdate, inLateUpdate;

private:
    engine::Transform* bone_;
};

class AnimatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        // A fatal failure here ends SetUp before the null prefab is used, and the test framework
        // then skips the test body.
        ASSERT_NE(prefab, nullptr);
        robot = prefab->Instantiate("robotAnim");
        animator = robot->GetComponent<engine::Animator>();
        arm = animator->GetBoneTransform(HumanBodyBones::LeftUpperArm);
        // Looping 2 s clip: the left upper arm turns 90 degrees about z by t = 1 and back by t = 2.
        auto clip = std::make_shared<engine::AnimationClip>("swing", 2.0f, true);
        // Rotations between keys are interpolated, so t = 0.5 gives 45 degrees and t = 0.75 gives
        // 67.5. The first and last keys are equal, which lets the loop wrap without a jump.
        clip->SetCurve(HumanBodyBones::LeftUpperArm,
                       {{0.0f, Quaternion::identity()}, {1.0f, AxisAngle(90, 0, 0, 1)}, {2.0f, Quaternion::identity()}});
        auto controller = std::make_shared<engine::AnimatorController>("test");
        // The state added first is the one that plays without a call to Play and the one Rebind
        // returns to, so "Swing" has to come before "Still".
        controller->AddState("Swing", clip);
        controller->AddState("Still", std::make_shared<engine::AnimationClip>("still", 1.0f, true));
        animator->SetRuntimeAnimatorController(controller);
    }

    // Members are destroyed in reverse order, so the world is declared first and outlives the
    // prefab handle. The three raw pointers below it do not own what they point to.
    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    engine::GameObject* robot = nullptr;
    engine::Animator* animator = nullptr;
    engine::Transform* arm = nullptr;
};

TEST_F(AnimatorTest, BonesResolveToTheMappedNodes) {
    ASSERT_TRUE(animator->isHuman());
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        const auto b = static_cast<HumanBodyBones>(i);
        const int node = prefab->data().humanoid[i];
        engine::Transform* t = animator->GetBoneTransform(b);
        // A negative node number marks a bone the model does not have. The lookup must then answer
        // null instead of indexing the node list.
        if (node < 0) {
            EXPECT_EQ(t, nullptr) << engine::HumanBodyBonesName(b);
        } else {
            ASSERT_NE(t, nullptr) << engine::HumanBodyBonesName(b);
            EXPECT_EQ(t->gameObject()->name(), prefab->data().nodes[node].name);
            EXPECT_TRUE(t->IsChildOf(robot->transform()));
        }
    }
    EXPECT_EQ(animator->GetBoneTransform(HumanBodyBones::LastBone), nullptr);
    // The scale equals the height of the hips in the bind pose, the same 0.8787938 that the Rebind
    // test expects as their local y.
    EXPECT_NEAR(animator->humanScale(), 0.8787938f, 1e-6f);

    // Destruction takes effect in lookups at once, without a world step. It also removes the
    // fingers below the hand, while the forearm above it stays.
    engine::Object::Destroy(animator->GetBoneTransform(HumanBodyBones::LeftHand)->gameObject());
    EXPECT_EQ(animator->GetBoneTransform(HumanBodyBones::LeftHand), nullptr);
    EXPECT_EQ(animator->GetBoneTransform(HumanBodyBones::LeftIndexDistal), nullptr);
    EXPECT_NE(animator->GetBoneTransform(HumanBodyBones::LeftLowerArm), nullptr);
}

TEST_F(AnimatorTest, ValidityFollowsTheDescription) {
    // A description built from the live hierarchy with the file's map is valid.
    engine::HumanDescription description;
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        if (prefab->data().humanoid[i] < 0) continue;
        description.human.push_back({prefab->data().nodes[prefab->data().humanoid[i]].name,
                                     std::string(engine::HumanBodyBonesName(static_cast<HumanBodyBones>(i)))});
    }
    EXPECT_TRUE(engine::AvatarBuilder::BuildHumanAvatar(robot->transform(), description)->isValid());

    const struct {
        const char* what;
        engine::HumanBone change;  // replaces the LeftHand entry
        const char* error;
    } cases[] = {
        {"unknown bone name", {"hand.L", "leftHand"}, "'leftHand' is not a humanoid bone name"},
        {"node not found", {"hand.X", "LeftHand"}, "no node named 'hand.X'"},
        {"hand on a node outside the arm", {"Face", "LeftHand"}, "LeftHand ('Face') is not below LeftLowerArm"},
        {"hand on the other hand's node", {"hand.R", "LeftHand"}, "mapped to both LeftHand and RightHand"},
    };
    // A case starts from a copy of the valid description and replaces one entry, so the error it
    // produces can come only from that change. Searching for part of the message leaves the rest
    // of its wording free.
    for (const auto& c : cases) {
        engine::HumanDescription broken = description;
        for (auto& hb : broken.human) {
            if (hb.humanName == "LeftHand") hb = c.change;
        }
        auto avatar = engine::AvatarBuilder::BuildHumanAvatar(robot->transform(), broken);
        EXPECT_FALSE(avatar->isValid()) << c.what;
        EXPECT_NE(avatar->validationError().find(c.error), std::string::npos) << c.what << ": " << avatar->validationError();
    }

    engine::HumanDescription noHand = description;
    std::erase_if(noHand.human, [](const engine::HumanBone& hb) { return hb.humanName == "RightHand"; });
    // Here the entry is missing rather than wrong, which also makes the avatar invalid. The
    // animator then answers with neutral values, null for a bone and 1 for the scale, even for the
    // hips that are still mapped.
    animator->SetAvatar(engine::AvatarBuilder::BuildHumanAvatar(robot->transform(), noHand));
    EXPECT_FALSE(animator->isHuman());
    EXPECT_EQ(animator->GetBoneTransform(HumanBodyBones::Hips), nullptr);
    EXPECT_EQ(animator->humanScale(), 1.0f);
}

TEST_F(AnimatorTest, ClipIsSampledInTheAnimationStep) {
    auto* probe = robot->AddComponent<Probe>(arm);
    // The clip time adds up to 0.5, 1.0, 2.0 and 4.5 seconds. The rotation seen in Update equals
    // the one LateUpdate saw in the row before, so the rows depend on their order.
    const struct {
        double dt;
        Quaternion seenInUpdate, seenInLateUpdate;
    } frames[] = {
        {0.5, Quaternion::identity(), AxisAngle(45, 0, 0, 1)},
        {0.5, AxisAngle(45, 0, 0, 1), AxisAngle(90, 0, 0, 1)},
        {1.0, AxisAngle(90, 0, 0, 1), Quaternion::identity()},  // t = 2 wraps to the start
        {2.5, Quaternion::identity(), AxisAngle(45, 0, 0, 1)},  // t = 4.5 -> 0.5
    };
    world.Step(0.0);  // the probe starts; the clip at t = 0 is the bind pose
    for (const auto& f : frames) {
        world.Step(f.dt);
        EXPECT_SAME_ROTATION(probe->inUpdate, f.seenInUpdate, 1e-3) << "dt " << f.dt;
        EXPECT_SAME_ROTATION(probe->inLateUpdate, f.seenInLateUpdate, 1e-3) << "dt " << f.dt;
    }
    // Bones without a curve are left alone.
    EXPECT_SAME_ROTATION(animator->GetBoneTransform(HumanBodyBones::RightUpperArm)->localRotation(), Quaternion::identity(), 1e-6);
    // Game time scale applies.
    engine::Time::SetTimeScale(0.5f);
    world.Step(1.0);  // t = 4.5 + 0.5 -> 1.0
    // The time scale is static and would slow down later tests, so it is restored before the
    // check.
    engine::Time::SetTimeScale(1.0f);
    EXPECT_SAME_ROTATION(arm->localRotation(), AxisAngle(90, 0, 0, 1), 1e-3);
}

TEST_F(AnimatorTest, DisabledAnimatorOnlyEvaluatesByHand) {
    world.Step(0.5);
    animator->SetEnabled(false);
    // Disabled, the animator neither advances its time nor writes the pose, so the arm stays at 45
    // degrees instead of reaching 90.
    world.Step(0.5);
    EXPECT_SAME_ROTATION(arm->localRotation(), AxisAngle(45, 0, 0, 1), 1e-3);
    arm->SetLocalRotation(AxisAngle(10, 1, 0, 0));
    animator->Update(0.0f);  // evaluate once at the current time
    EXPECT_SAME_ROTATION(arm->localRotation(), AxisAngle(45, 0, 0, 1), 1e-3);
    // The time was kept at 0.5 while disabled, so this reaches 0.75 and 67.5 degrees.
    animator->Update(0.25f);
    EXPECT_SAME_ROTATION(arm->localRotation(), AxisAngle(67.5, 0, 0, 1), 1e-3);
}

TEST_F(AnimatorTest, RebindRestoresTheBindPoseAndRestartsTheState) {
    // "Still" has no curves, so nothing but Rebind can undo the changes made to the arm and hips
    // below. It also leaves a state and a time that differ from the starting ones.
    animator->Play("Still");
    world.Step(0.7);
    arm->SetLocalRotation(AxisAngle(30, 0, 1, 0));
    animator->GetBoneTransform(HumanBodyBones::Hips)->SetLocalPosition({0, 0.5f, 0});
    animator->Rebind();
    EXPECT_SAME_ROTATION(arm->localRotation(), Quaternion::identity(), 1e-6);
    EXPECT_VEC_NEAR(animator->GetBoneTransform(HumanBodyBones::Hips)->localPosition(), engine::Vector3(0, 0.8787938f, 0.002470553f), 1e-7);
    EXPECT_EQ(animator->currentStateName(), "Swing");
    EXPECT_EQ(animator->stateTime(), 0.0);
}

TEST_F(AnimatorTest, PlaySwitchesStatesAndRefusesUnknownOnes) {
    // The last argument is a fraction of the clip's length, so 0.25 of 2 seconds starts at 0.5
    // seconds.
    animator->Play("Swing", 0, 0.25f);
    EXPECT_DOUBLE_EQ(animator->stateTime(), 0.5);
    {
        engine::LogCapture log;
        animator->Play("Wave");
        EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "no state 'Wave'"));
    }
    // A refused name leaves the current state and its time alone, which the 45 degrees below
    // confirm.
    EXPECT_EQ(animator->currentStateName(), "Swing");
    // A step of 0 samples the clip at the time set by Play without moving it on.
    animator->Update(0.0f);
    EXPECT_SAME_ROTATION(arm->localRotation(), AxisAngle(45, 0, 0, 1), 1e-3);

    // Removing the controller leaves the pose as it is.
    animator->SetRuntimeAnimatorController(nullptr);
    world.Step(0.5);
    EXPECT_SAME_ROTATION(arm->localRotation(), AxisAngle(45, 0, 0, 1), 1e-3);
    EXPECT_EQ(animator->currentStateName(), "");
}

}  // namespace
