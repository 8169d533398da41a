// The late frame of the full-body line in the main scene once the finger chain is set up: the passes
// on the full-body puppet and the blender on the output avatar, in the order the engine runs them
// (ascending order number, ties by creation).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/ip_settings.hpp"
#include "app/main_scene.hpp"
#include "app/settings_file.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/avatar_smplx_arms_late_pass.hpp"
#include "fullbody/avatar_smplx_ground_clamp_late.hpp"
#include "fullbody/bone_rotation_offsets.hpp"
#include "fullbody/hand_contact_retarget.hpp"
#include "fullbody/hand_finger_late_pass.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::Component;
using engine::GameObject;

// The full-body late passes by name; empty for any other component.
std::string PassName(const Component* c) {
    if (dynamic_cast<const AvatarControllerSmplx*>(c)) return "controller";
    if (dynamic_cast<const BoneRotationOffsets*>(c)) return "bone offsets";
    if (dynamic_cast<const AvatarSmplxArmsLatePass*>(c)) return "arms";
    if (dynamic_cast<const HandContactRetarget*>(c)) return "hand contact";
    if (dynamic_cast<const HandFingerLatePass*>(c)) return "hand late pass";
    if (dynamic_cast<const FingerFix*>(c)) return "finger clamp";
    if (dynamic_cast<const AvatarSmplxGroundClampLate*>(c)) return "ground clamp";
    if (dynamic_cast<const MoCapAnimBlenderShortestArc*>(c)) return "blender";
    return {};
}

TEST(FullBodyLateOrder, PuppetPassesThenTheBlender) {
    android::AModeBodyAndroid::ResetForTests();
    engine::Application::ResetForTests();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tolvane_late_order_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    engine::Application::SetPersistentDataPath(dir.string());
    TolvaneManagerIPSettings settings;
    settings.fullbody = 1;
    ASSERT_TRUE(::Tolvane::SettingsFile(dir / "settings.json").Save(settings));
    {
        engine::World world;
        ::Tolvane::RegisterScenes(world.sceneManager());
        world.sceneManager().LoadScene(::Tolvane::kMainSceneName);
        for (int i = 0; i < 5; ++i) world.Step(1.0 / 30.0);
        auto* solution = GameObject::Find("Orvat")->GetComponent<HolisticTrackingSolution>();
        ASSERT_TRUE(solution != nullptr && solution->Running());
        AModeNative::NativeTrackingFrame frame;
        frame.Info.FrameWidth = 640;
        frame.Info.FrameHeight = 480;
        frame.Info.FrameSequence = 1000;
        solution->OnSourceFrame(frame);  // the finger chain: hand late pass and finger clamp on the puppet
        ASSERT_NE(solution->HandLatePass(), nullptr);
        world.Step(1.0 / 30.0);

        std::vector<Component*> all, mine;
        for (const char* name : {"TolvaneAvatarAMode", "robot"}) {
            GameObject::Find(name)->GetComponents<Component>(all);
            for (Component* c : all)
                if (!PassName(c).empty() && c->isActiveAndEnabled()) mine.push_back(c);
        }
        std::stable_sort(mine.begin(), mine.end(), [](const Component* a, const Component* b) {
            if (a->executionOrder() != b->executionOrder()) return a->executionOrder() < b->executionOrder();
            return a->instanceId() < b->instanceId();
        });
        std::vector<std::string> names;
        std::vector<int> orders;
        for (const Component* c : mine) {
            names.push_back(PassName(c));
            orders.push_back(c->executionOrder());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"controller", "bone offsets", "arms", "hand contact", "hand late pass",
                                                   "finger clamp", "ground clamp", "blender"}));
        EXPECT_EQ(orders, (std::vector<int>{0, 1000, 2000, 2050, 2100, 2200, 2950, 18300}));
    }
    std::filesystem::remove_all(dir);
    engine::Application::ResetForTests();
    android::AModeBodyAndroid::ResetForTests();
}

}  // namespace
}  // namespace Orvat
