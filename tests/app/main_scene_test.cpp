#include "app/main_scene.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/tolvane_manager.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "face/avatar_face.hpp"
#include "filters/filter_manager.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/avatar_body2.hpp"
#include "output/external_sender.hpp"
#include "output/live_link_sender.hpp"
#include "output/osc_client.hpp"
#include "output/osc_tracker_sender.hpp"
#include "output/steam_vr_sender.hpp"
#include "output/tolvane_mo_cap_sender.hpp"
#include "output/zelm_sender.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"
#include "tracking/native_holistic_android.hpp"

namespace Tolvane {
namespace {

using engine::GameObject;

class MainSceneTest : public ::testing::Test {
protected:
    // A private data folder, so the manager's start reads no one's settings; a test may put a
    // settings file there before the scene loads (LoadScene in SetUp takes effect at its first frame).
    MainSceneTest() {
        engine::Application::ResetForTests();
        // The manager's start creates the tracker stand-in: give it the default script, not a feed an
        // earlier test left behind.
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::NativeHolisticTracker::ResetForTests();
        dataDir = std::filesystem::temp_directory_path() / ("tolvane_scene_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        engine::Application::SetPersistentDataPath(dataDir.string());
    }
    ~MainSceneTest() override {
        std::filesystem::remove_all(dataDir);
        engine::Application::ResetForTests();
    }
    void SetUp() override {
        RegisterScenes(world.sceneManager());
        world.sceneManager().LoadScene(kMainSceneName);
        world.Step(1.0 / 30.0);  // the load takes effect at the end of this frame
    }

    static bool AnyRendererEnabled(GameObject* go) {
        std::vector<engine::Renderer*> renderers;
        go->GetComponentsInChildren<engine::Renderer>(renderers, true);
        bool any = false;
        for (auto* r : renderers) any = any || r->enabled();
        return any;
    }

    std::filesystem::path dataDir;
    engine::World world;
};

TEST_F(MainSceneTest, LoadsByNameWithTheFourRigsAtTheOrigin) {
    EXPECT_EQ(world.sceneManager().activeSceneName(), kMainSceneName);
    ASSERT_NE(GameObject::Find("TolvaneManager"), nullptr);
    const struct {
        const char* name;
        bool visible;
    } rigs[] = {{"robotER", false}, {"robotAnim", false}, {"robotKRB", false}, {"robot", true}};
    for (const auto& rig : rigs) {
        GameObject* go = GameObject::Find(rig.name);
        ASSERT_NE(go, nullptr) << rig.name;
        EXPECT_EQ(go->transform()->position(), engine::Vector3::zero()) << rig.name;
        EXPECT_EQ(go->transform()->rotation(), engine::Quaternion::identity()) << rig.name;
        auto* animator = go->GetComponent<engine::Animator>();
        ASSERT_NE(animator, nullptr) << rig.name;
        EXPECT_TRUE(animator->isHuman()) << rig.name;
        EXPECT_NE(animator->GetBoneTransform(engine::HumanBodyBones::LeftUpperArm), nullptr) << rig.name;
        EXPECT_EQ(AnyRendererEnabled(go), rig.visible) << rig.name;
    }
    EXPECT_EQ(GameObject::Find("robot")->transform()->parent(), GameObject::Find("model")->transform());
}

TEST_F(MainSceneTest, IdleAndTrackedRigsMove) {
    auto arm = [](const char* rig) {
        return GameObject::Find(rig)->GetComponent<engine::Animator>()->GetBoneTransform(
            engine::HumanBodyBones::LeftUpperArm);
    };
    for (int i = 0; i < 10; ++i) world.Step(1.0 / 30.0);
    // The idle clip lowers the arms from the T-pose; the tracked rig's solver puts its arms at rest
    // (about 10 degrees out from hanging straight down).
    EXPECT_GT(engine::Quaternion::Angle(arm("robotAnim")->localRotation(), engine::Quaternion::identity()), 45.0f);
    EXPECT_GT(engine::Quaternion::Angle(arm("robotER")->localRotation(), engine::Quaternion::identity()), 45.0f);
}

TEST_F(MainSceneTest, ManagerIsWiredToEverySolverOutputAndTheLoader) {
    world.Step(1.0 / 30.0);  // the scene's first frame: the starts run
    auto* m = GameObject::Find("TolvaneManager")->GetComponent<TolvaneManager>();
    ASSERT_NE(m, nullptr);
    auto on = [](const char* object, auto* component) {
        GameObject* go = GameObject::Find(object);
        using T = std::remove_pointer_t<decltype(component)>;
        return go != nullptr && component != nullptr && go->GetComponent<T>() == component;
    };
    const struct {
        const char* field;
        bool wired;
    } refs[] = {
        {"model", m->model.get() == GameObject::Find("model")},
        {"robot", m->robot.get() == GameObject::Find("robot")},
        {"noninZOIRobot", m->noninZOIRobot.get() == GameObject::Find("robot")},
        {"ar", on("robotER", m->ar.get())},
        {"krb", on("robotKRB", m->krb.get())},
        {"krf", on("robotKRB", m->krf.get())},
        {"filterManager", on("robotKRB", m->filterManager.get())},
        {"vrmLoader", on("VrmAvatarLoader", m->vrmLoader.get())},
        {"externalMotionSender", on("VMC", m->externalMotionSender.get())},
        {"zelmsender", on("OscBone", m->zelmsender.get())},
        {"ueosc", on("OscBone", m->ueosc.get())},
        {"lls", on("LiveLinkFace", m->lls.get())},
        {"llPluginSender", on("JsonSkeleton", m->llPluginSender.get())},
        {"senderSteamVR", on("SteamVR", m->senderSteamVR.get())},
        {"senderOSCTracker", on("VRChatTrackers", m->senderOSCTracker.get())},
    };
    for (const auto& r : refs) EXPECT_TRUE(r.wired) << r.field;
    // The legacy filter bank was built once, by the manager's start.
    EXPECT_EQ(m->filterManager->rotationFilter.size(), 50u);
}

// With no settings file every output stays off, and the switchboard finds everything it needs.
TEST_F(MainSceneTest, OutputsStayOffWithoutSettingsAndNothingIsMissing) {
    engine::LogCapture log;
    for (int i = 0; i < 60; ++i) world.Step(1.0 / 30.0);
    auto* m = GameObject::Find("TolvaneManager")->GetComponent<TolvaneManager>();
    EXPECT_EQ(m->syncstr, "");
    EXPECT_FALSE(m->externalMotionSender->enabled());
    EXPECT_FALSE(m->lls->enabled());
    for (const auto& e : log.entries()) EXPECT_NE(e.level, engine::LogLevel::Error) << e.message;
}

// The shipped template turns every output but NDI on towards 127.0.0.1 at 1.5 s.
class MainSceneWithTemplateTest : public MainSceneTest {
protected:
    void SetUp() override {
        std::filesystem::copy_file(
            std::filesystem::path(engine::Application::streamingAssetsPath()) / "data_template" / "settings.json",
            dataDir / "settings.json");
        MainSceneTest::SetUp();
    }
};

TEST_F(MainSceneWithTemplateTest, TurnsTheOutputsOnAfterOneAndAHalfSeconds) {
    auto* m = GameObject::Find("TolvaneManager")->GetComponent<TolvaneManager>();
    EXPECT_FALSE(m->externalMotionSender->enabled());  // the scene leaves them off
    for (int i = 0; i < 50; ++i) world.Step(1.0 / 30.0);
    EXPECT_EQ(m->syncstr, "Unity: ON\r\nUE:    ON\r\nLLF:   ON\r\nLL:    ON\r\nSteamVR: ON\r\nOSC:   ON\r\n");
    const struct {
        const char* name;
        bool on;
    } outputs[] = {
        {"VMC", m->externalMotionSender->enabled()}, {"OscBone", m->zelmsender->enabled() && m->ueosc->enabled()},
        {"LiveLinkFace", m->lls->enabled()},        {"JsonSkeleton", m->llPluginSender->enabled()},
        {"SteamVR", m->senderSteamVR->enabled()},   {"VRChatTrackers", m->senderOSCTracker->enabled()},
    };
    for (const auto& o : outputs) EXPECT_TRUE(o.on) << o.name;
    auto* vmcClient = m->externalMotionSender->uClient.get();
    ASSERT_NE(vmcClient, nullptr);
    EXPECT_EQ(vmcClient->address, "127.0.0.1");
    EXPECT_EQ(vmcClient->port, 39539);
    EXPECT_FALSE(m->syncNdi);
}

}  // namespace
}  // namespace Tolvane
