// The full-body puppet "TolvaneAvatarAMode" in the main scene: the SMPL-X controller with its defaults,
// the hand contact component it adds, the arms late pass and the late ground clamp bound to it, and
// their late-pass orders 0, 2000, 2050, 2950 (the bone offsets at 1000 and the hand passes at 2100 and
// 2200 fall in between).
#include <gtest/gtest.h>

#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/avatar_smplx_arms_late_pass.hpp"
#include "fullbody/avatar_smplx_ground_clamp_late.hpp"
#include "full_body_main_scene_fixture.hpp"
#include "fullbody/hand_contact_retarget.hpp"

namespace Orvat {
namespace {

TEST(SmplxPuppetScene, ControllerDefaultsAndLatePassesInOrder) {
    testing::FullBodyMainScene scene("tolvane_smplx_puppet_scene");
    ASSERT_TRUE(scene.Load(4));
    {
        engine::GameObject* puppet = engine::GameObject::Find("TolvaneAvatarAMode");
        ASSERT_NE(puppet, nullptr);
        auto* controller = puppet->GetComponent<AvatarControllerSmplx>();
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(controller->mocapMode, AvatarControllerSmplx::MocapMode::Flat);
        EXPECT_EQ(controller->groundY, 0.1f);
        EXPECT_TRUE(controller->footGroundPoints.empty());
        EXPECT_FALSE(controller->driveHead);
        EXPECT_NE(controller->animator(), nullptr) << "bound to the puppet's rig";
        auto* arms = puppet->GetComponent<AvatarSmplxArmsLatePass>();
        auto* clamp = puppet->GetComponent<AvatarSmplxGroundClampLate>();
        auto* contact = puppet->GetComponent<HandContactRetarget>();
        ASSERT_TRUE(arms && clamp && contact);
        EXPECT_EQ(arms->avatar.get(), controller);
        EXPECT_EQ(clamp->avatarController.get(), controller);
        EXPECT_TRUE(contact->ready());

        EXPECT_EQ(controller->executionOrder(), 0);
        EXPECT_EQ(arms->executionOrder(), 2000);
        EXPECT_EQ(contact->executionOrder(), 2050);
        EXPECT_EQ(clamp->executionOrder(), 2950);
    }
}

}  // namespace
}  // namespace Orvat
