#include "app/main_scene.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/tolvane_manager.hpp"
#include "app/template_outputs.hpp"
#include "app/tracking_status.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "face/avatar_face.hpp"
#include "face/face_cap_result.hpp"
#include "filters/filter_manager.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/avatar_body2.hpp"
#include "output/external_sender.hpp"
#include "output/live_link_sender.hpp"
#include "output/osc_client.hpp"
#include "output/osc_tracker_sender.hpp"
#include "output/steam_vr_sender.hpp"
#include "output/osc_test_support.hpp"
#include "output/tolvane_mo_cap_sender.hpp"
#include "output/zelm_sender.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/render/render.hpp"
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

// What the outputs read besides the rig: the VMC root and the VRChat tracker anchors on the output
// avatar's bones (the head one under the scale-cancelling holder).
TEST_F(MainSceneTest, TheVmcRootAndTheTrackerAnchorsAreOnTheOutputAvatar) {
    world.Step(1.0 / 30.0);
    auto* rig = GameObject::Find("robot")->GetComponent<engine::Animator>();
    using B = engine::HumanBodyBones;
    auto* vmc = GameObject::Find("VMC")->GetComponent<ExternalSender>();
    ASSERT_NE(vmc->t.get(), nullptr);
    EXPECT_EQ(vmc->t->root(), GameObject::Find("model")->transform());

    auto* trackers = GameObject::Find("VRChatTrackers")->GetComponent<OSCTrackerSender>();
    const struct {
        const char* name;
        engine::Transform* anchor;
        B bone;
    } anchors[] = {
        {"hips", trackers->hipsAnchor.get(), B::Hips},
        {"left foot", trackers->leftFootAnchor.get(), B::LeftFoot},
        {"right foot", trackers->rightFootAnchor.get(), B::RightFoot},
    };
    for (const auto& a : anchors) {
        ASSERT_NE(a.anchor, nullptr) << a.name;
        EXPECT_EQ(a.anchor->parent(), rig->GetBoneTransform(a.bone)) << a.name;
        EXPECT_LT(engine::Vector3::Distance(a.anchor->position(), rig->GetBoneTransform(a.bone)->position()), 1e-5f)
            << a.name;
    }
    ASSERT_NE(trackers->headAnchor.get(), nullptr);
    engine::Transform* holder = trackers->headAnchor->parent();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->name(), OSCTrackerSender::AnchorHeadHolderName);
    EXPECT_EQ(holder->parent(), rig->GetBoneTransform(B::Head));
}

// When the outside face input ends, the store's fallback (the legacy face solver, which has no face)
// relaxes the published expression instead of holding the last one.
TEST_F(MainSceneTest, AnEndedFaceInputRelaxesTheExpression) {
    world.Step(1.0 / 30.0);
    GameObject::Find("MediaPipeInput")->SetActive(false);  // the test gives the store its input
    auto* store = GameObject::Find("robot")->GetComponent<Tolvane::FaceCapResult>();
    const int jawOpen = Tolvane::LiveLinkTrackingData::IndexOf("JawOpen");
    const std::vector<float> open(Tolvane::FaceCapResult::BlendShapeCount, 0.8f);
    store->ResetExternalNeutralCalibration();  // no neutral: the pushed weights are published as they are
    for (int i = 0; i < 30; ++i) {
        store->SetExternalTrackingData(open, true);
        world.Step(1.0 / 30.0);
    }
    float value = 0.0f;
    ASSERT_TRUE(store->TryGetChannel(jawOpen, value));
    ASSERT_GT(value, 0.5f);
    store->ClearExternalTrackingData();
    for (int i = 0; i < 60; ++i) world.Step(1.0 / 30.0);
    ASSERT_TRUE(store->TryGetChannel(jawOpen, value));
    EXPECT_LT(value, 0.05f);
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

// The shipped template's outputs (every one but NDI), pointed at receivers of this test: the template
// with `ip` and the six ports replaced, so nothing goes to the ports a user's own receivers listen on.
class MainSceneWithOutputsTest : public MainSceneTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        outputs.WriteSettings(dataDir, GetParam());
        MainSceneTest::SetUp();
    }
    static int IndexOf(std::string_view status) { return apptest::TemplateReceivers::IndexOf(status); }

    apptest::TemplateReceivers outputs;
};

// Every output the status line lists delivers datagrams to its own target, IPv4 and IPv6 alike: the
// VMC stream carries the root, the VRChat bundle the hips, feet and head trackers.
TEST_P(MainSceneWithOutputsTest, EveryListedOutputIsHeardOnItsTarget) {
    auto* m = GameObject::Find("TolvaneManager")->GetComponent<TolvaneManager>();
    EXPECT_FALSE(m->externalMotionSender->enabled());  // the scene leaves them off
    engine::LogCapture log;
    for (int i = 0; i < 50; ++i) world.Step(1.0 / 30.0);  // the switchboard runs at 1.5 s
    EXPECT_EQ(m->syncstr, "Unity: ON\r\nUE:    ON\r\nLLF:   ON\r\nLL:    ON\r\nSteamVR: ON\r\nOSC:   ON\r\n");
    EXPECT_FALSE(m->syncNdi);
    std::string listed;
    OutputStatus::OutputsText(m, listed);
    EXPECT_EQ(listed, "Unity UE LLF LL SteamVR OSC");

    std::vector<std::vector<std::uint8_t>> heard[apptest::kTemplateOutputCount];
    std::size_t from = 0;
    while (from < listed.size()) {
        std::size_t to = listed.find(' ', from);
        if (to == std::string::npos) to = listed.size();
        const std::string name = listed.substr(from, to - from);
        from = to + 1;
        const int i = IndexOf(name);
        ASSERT_GE(i, 0) << name;
        heard[i] = outputs.receivers[i]->Drain();
        EXPECT_FALSE(heard[i].empty()) << name << " sent nothing to " << GetParam() << " port " << outputs.receivers[i]->port();
    }

    std::set<std::string> vmcAddresses, trackers;
    for (const auto& d : heard[IndexOf("Unity")])
        if (auto p = osctest::Decode(d))
            for (const auto& msg : p->messages) vmcAddresses.insert(msg.address);
    EXPECT_TRUE(vmcAddresses.count("/VMC/Ext/Root/Pos")) << "no root message";
    EXPECT_TRUE(vmcAddresses.count("/VMC/Ext/Bone/Pos"));
    for (const auto& d : heard[IndexOf("OSC")])
        if (auto p = osctest::Decode(d))
            for (const auto& msg : p->messages) trackers.insert(msg.address);
    for (const char* tracker : {"1", "2", "3", "head"})
        for (const char* part : {"position", "rotation"})
            EXPECT_TRUE(trackers.count(std::string("/tracking/trackers/") + tracker + "/" + part)) << tracker << " " << part;
    for (const auto& e : log.entries()) EXPECT_NE(e.level, engine::LogLevel::Error) << e.message;
}

INSTANTIATE_TEST_SUITE_P(Ipv4AndIpv6, MainSceneWithOutputsTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "::1" ? "Ipv6" : "Ipv4";
                         });

TEST_F(MainSceneTest, MainCameraFacesTheAvatarAndHasNoTarget) {
    engine::Camera* camera = engine::Camera::main();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->gameObject(), GameObject::Find("Main Camera"));
    EXPECT_EQ(camera->transform()->position(), engine::Vector3(0.0f, 1.35f, 2.4f));
    // Facing the avatar, which stands at the origin facing +z.
    EXPECT_NEAR(camera->transform()->forward().z, -1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(camera->fieldOfView(), 35.0f);
    EXPECT_EQ(camera->backgroundColor(), engine::Color(0.18f, 0.2f, 0.22f, 0.0f));
    EXPECT_EQ(camera->targetTexture(), nullptr);
    // Without a target nothing is drawn, and no GL context is made for it.
    for (int i = 0; i < 3; ++i) world.Step(1.0 / 30.0);
    EXPECT_FALSE(engine::Render::contextMade());
}

}  // namespace
}  // namespace Tolvane
