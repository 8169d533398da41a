// The full-body puppet "TolvaneAvatarAMode" in the main scene: the SMPL-X controller with its defaults,
// the hand contact component it adds, the arms late pass and the late ground clamp bound to it, and
// their late-pass orders 0, 2000, 2050, 2950 (the bone offsets at 1000 and the hand passes at 2100 and
// 2200 fall in between).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/ip_settings.hpp"
#include "app/main_scene.hpp"
#include "app/settings_file.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/avatar_smplx_arms_late_pass.hpp"
#include "fullbody/avatar_smplx_ground_clamp_late.hpp"
#include "fullbody/hand_contact_retarget.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

TEST(SmplxPuppetScene, ControllerDefaultsAndLatePassesInOrder) {
    android::AModeBodyAndroid::ResetForTests();
    engine::Application::ResetForTests();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tolvane_smplx_puppet_scene_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    engine::Application::SetPersistentDataPath(dir.string());
    TolvaneManagerIPSettings settings;
    settings.fullbody = 1;
    ASSERT_TRUE(::Tolvane::SettingsFile(dir / "settings.json").Save(settings));
    {
        engine::World world;
        ::Tolvane::RegisterScenes(world.sceneManager());
        world.sceneManager().LoadScene(::Tolvane::kMainSceneName);
        for (int i = 0; i < 4; ++i) world.Step(1.0 / 30.0);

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
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace Orvat
