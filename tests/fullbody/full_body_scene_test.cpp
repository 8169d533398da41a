// The full-body line in the main scene: its root, puppets and wiring, and the body-mode switch's first
// apply from the saved setting (full body plays the solution, half body deactivates the root).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/ip_settings.hpp"
#include "app/main_scene.hpp"
#include "app/settings_file.hpp"
#include "face/orvat_avatar_face.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::GameObject;

// Null stands for both a missing object and an object that lacks a T.
template <class T>
T* On(const char* name) {
    GameObject* go = GameObject::Find(name);
    return go != nullptr ? go->GetComponent<T>() : nullptr;
}

TEST(FullBodyScene, RootPuppetsWiringAndTheFirstApply) {
    // Both modes run through the same checks, full body first. With 1 the root must end active and
    // the solution running; with 0 both must be off.
    for (int fullbody : {1, 0}) {
        // Reset here as well as at the end of the pass: a failed ASSERT returns from the test at
        // once and skips the clean-up below, so state may be left over from an earlier test.
        android::AModeBodyAndroid::ResetForTests();
        engine::Application::ResetForTests();
        // The process id keeps test processes running side by side apart. Both passes use the same
        // name, so the folder is removed first and the second pass can't meet the first one's
        // settings.
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("tolvane_fullbody_scene_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        engine::Application::SetPersistentDataPath(dir.string());
        TolvaneManagerIPSettings settings;
        settings.fullbody = fullbody;
        // Saved before the world exists, because the scene takes its body mode from this file. If
        // the save fails, the checks below would say nothing about this pass's mode.
        ASSERT_TRUE(::Tolvane::SettingsFile(dir / "settings.json").Save(settings));
        {
            // The inner block destroys the world before its data folder is removed and the
            // process-wide services are reset.
            engine::World world;
            ::Tolvane::RegisterScenes(world.sceneManager());
            world.sceneManager().LoadScene(::Tolvane::kMainSceneName);
            world.Step(1.0 / 30.0);  // the load

            // Looked up once, after the load step, and kept: the later checks go through these
            // pointers when half body has already deactivated the root.
            GameObject* root = GameObject::Find("OrvatRoot");
            ASSERT_NE(root, nullptr);
            auto* solution = On<HolisticTrackingSolution>("Orvat");
            auto* feed = On<LandmarkWebcamTestMulti>("Orvat");
            auto* hub = On<TolvaneManager>("Orvat");
            // Stops here on a null, since all three are dereferenced below.
            ASSERT_TRUE(solution && feed && hub);
            auto* krb = On<Tolvane::AvatarBody>("TolvaneAvatarKRB");
            EXPECT_EQ(solution->krb.get(), krb);
            EXPECT_EQ(solution->krf.get(), On<Tolvane::AvatarFace>("TolvaneAvatarKRB"));
            EXPECT_EQ(solution->multiPoseFeed.get(), feed);
            EXPECT_EQ(solution->manager.get(), hub);
            EXPECT_EQ(hub->solution.get(), solution);
            EXPECT_EQ(hub->model.get(), GameObject::Find("robot"));
            EXPECT_EQ(hub->mcab.get(), On<MoCapAnimBlender>("robot"));
            EXPECT_NE(On<AvatarControllerSmplx>("TolvaneAvatarAMode"), nullptr);
            for (const char* puppet : {"TolvaneAvatarKRB", "TolvaneAvatarAMode", "TolvaneAvatarAnim"}) {
                GameObject* go = GameObject::Find(puppet);
                ASSERT_NE(go, nullptr) << puppet;
                EXPECT_EQ(go->transform()->parent(), root->transform()) << puppet;
                std::vector<engine::Renderer*> renderers;
                go->GetComponentsInChildren<engine::Renderer>(renderers, true);
                for (auto* r : renderers) EXPECT_FALSE(r->enabled()) << puppet;
            }

            // The switch's first apply falls within these frames, so the root's state is checked
            // only after them.
            for (int i = 0; i < 4; ++i) world.Step(1.0 / 30.0);
            EXPECT_EQ(root->activeSelf(), fullbody == 1);
            EXPECT_EQ(solution->Running(), fullbody == 1);
            // Expected in both passes: the hub must have started even where the root ends up
            // inactive.
            EXPECT_EQ(krb->fm->_kalmanFilters.size(), 33u) << "the hub's start built the bank";
            EXPECT_EQ(hub->enhancedmode, 1);
        }
        std::filesystem::remove_all(dir);
        engine::Application::ResetForTests();
        android::AModeBodyAndroid::ResetForTests();
    }
}

}  // namespace
}  // namespace Orvat
