// The tracked rig's arms in the main scene as the application runs it: the synthetic performer at its
// default (half-body) framing before the tracker stand-in, the phone held in landscape, the router, the
// solvers with their shipped settings and filters. Each pose is held until the filters have settled;
// the forearms must then be the hand-computed ones of halfbody/arm_framing_poses.hpp.
#include <gtest/gtest.h>

#include "app/performer_scene_fixture.hpp"
#include "halfbody/arm_framing_poses.hpp"
#include "platform/engine/humanoid.hpp"

namespace {

using engine::HumanBodyBones;

TEST(ArmFramingScene, TrackedRigForearmsFollowTheImageAndLeanByTheFixedDepth) {
    apptest::PerformerScene scene;
    ASSERT_TRUE(scene.Load());
    engine::GameObject* trackedRig = engine::GameObject::Find("robotER");
    ASSERT_NE(trackedRig, nullptr);
    const engine::Animator* animator = trackedRig->GetComponent<engine::Animator>();
    ASSERT_NE(animator, nullptr);
    for (const arm_framing::ArmPose& p : arm_framing::kPoses) {
        SCOPED_TRACE(p.name);
        scene.performer.SetFixedPose(arm_framing::MakePose(p));
        for (int frame = 0; frame < 60; ++frame) scene.world.Step(apptest::PerformerScene::kFrame);
        for (const bool left : {true, false}) {
            const engine::Transform* lower =
                animator->GetBoneTransform(left ? HumanBodyBones::LeftLowerArm : HumanBodyBones::RightLowerArm);
            const engine::Transform* hand =
                animator->GetBoneTransform(left ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand);
            ASSERT_NE(lower, nullptr);
            ASSERT_NE(hand, nullptr);
            arm_framing::ExpectForearm(p, left, hand->position() - lower->position());
        }
    }
    EXPECT_TRUE(scene.setup.Finish());
}

}  // namespace
