// The body-mode switch in the main scene, driven by the synthetic performer: what the output avatar
// carries and how the switch is wired, and a hundred switches through the manager that leave the scene's
// objects, components and event subscriptions as they were, each full-body stretch playing a source of
// its own that the return to half body destroys.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/performer_scene_fixture.hpp"
#include "app/tolvane_manager.hpp"
#include "fullbody/avatar_muscle_with_preset.hpp"
#include "fullbody/body_mode_switch.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "platform/engine/render/camera.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/native_holistic_controller.hpp"
#include "tracking/pelm_shared_source.hpp"

namespace Tolvane {
namespace {

using engine::GameObject;

template <class T>
T* On(const char* name) {
    GameObject* go = GameObject::Find(name);
    return go != nullptr ? go->GetComponent<T>() : nullptr;
}

constexpr double kFrame = apptest::PerformerScene::kFrame;

// Every component of the scene as (object name, type), sorted, and the handler counts of the events the
// two lines subscribe to.
struct SceneCensus {
    std::vector<std::pair<std::string, std::string>> components;
    std::vector<std::size_t> subscriptions;

    static SceneCensus Take() {
        SceneCensus census;
        std::vector<engine::Component*> all;
        engine::Object::FindObjectsOfType(all, /*includeInactive=*/true);
        for (engine::Component* c : all) census.components.emplace_back(c->gameObject()->name(), typeid(*c).name());
        std::sort(census.components.begin(), census.components.end());
        auto* manager = engine::Object::FindObjectOfType<::TolvaneManager>(true);
        auto* router = engine::Object::FindObjectOfType<MediaPipeInputSourceController>(true);
        auto* tracker = engine::Object::FindObjectOfType<Pelm::NativeHolistic::NativeHolisticController>(true);
        census.subscriptions = {manager != nullptr ? manager->BodyModeChanged.size() : 0,
                                manager != nullptr ? manager->CalibrationChanged.size() : 0,
                                MediaPipeInputSourceController::RawFrameReceived().size(),
                                router != nullptr ? router->PreviewUpdated().size() : 0,
                                tracker != nullptr ? tracker->FrameUpdated.size() : 0,
                                tracker != nullptr ? tracker->PreviewUpdated.size() : 0};
        return census;
    }
};

std::size_t SharedSources() {
    std::vector<Orvat::PelmSharedSource*> sources;
    engine::Object::FindObjectsOfType(sources, /*includeInactive=*/true);
    return sources.size();
}

TEST(BodyModeScene, TheOutputAvatarCarriesBothBlendersAndTheClampAndTheSwitchIsWired) {
    apptest::PerformerScene scene;
    ASSERT_TRUE(scene.Load());
    GameObject* robot = GameObject::Find("robot");
    ASSERT_NE(robot, nullptr);
    auto* half = robot->GetComponent<MoCapAnimBlender4>();
    auto* full = robot->GetComponent<Orvat::MoCapAnimBlenderShortestArc>();
    auto* muscle = robot->GetComponent<Orvat::Tolvane::AvatarMuscleWithPreset>();
    ASSERT_TRUE(half && full && muscle);
    EXPECT_TRUE(half->enabled());
    EXPECT_FALSE(full->enabled()) << "off at creation";
    EXPECT_FALSE(muscle->enabled()) << "off at creation";
    EXPECT_LT(full->executionOrder(), muscle->executionOrder()) << "the clamp runs after the blender";
    auto* hub = On<Orvat::TolvaneManager>("Orvat");
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->mcab.get(), full);
    EXPECT_EQ(full->manager.get(), hub);

    auto* bodyMode = On<Orvat::BodyModeSwitch>("BodyMode");
    ASSERT_NE(bodyMode, nullptr);
    EXPECT_EQ(bodyMode->orvatRoot.get(), GameObject::Find("OrvatRoot"));
    EXPECT_EQ(bodyMode->solution.get(), On<Orvat::HolisticTrackingSolution>("Orvat"));
    EXPECT_EQ(bodyMode->multi.get(), On<Orvat::LandmarkWebcamTestMulti>("Orvat"));
    EXPECT_EQ(bodyMode->pelmBlender.get(), half);
    EXPECT_EQ(bodyMode->orvatBlender.get(), full);
    EXPECT_EQ(bodyMode->orvatMuscle.get(), muscle);

    // Full body moves the main camera and nothing else of it; half body brings it back.
    scene.world.Step(kFrame);
    scene.world.Step(kFrame);  // the first apply: half body (the default settings)
    engine::Transform* camera = GameObject::Find("Main Camera")->transform();
    ASSERT_EQ(engine::Camera::main()->transform(), camera);
    const engine::Vector3 halfPlace = camera->localPosition();
    const engine::Quaternion turn = camera->localRotation();
    auto* manager = engine::Object::FindObjectOfType<::TolvaneManager>();
    manager->SetFullBody(true);
    EXPECT_FALSE(half->enabled());
    EXPECT_TRUE(full->enabled());
    EXPECT_TRUE(muscle->enabled());
    scene.world.Step(kFrame);
    EXPECT_EQ(camera->localPosition(), bodyMode->fullCameraPosition);
    EXPECT_EQ(camera->localRotation(), turn);
    manager->SetFullBody(false);
    EXPECT_EQ(camera->localPosition(), halfPlace);
}

TEST(BodyModeScene, AHundredSwitchesLeaveTheSceneAsItWas) {
    apptest::PerformerScene scene;
    ASSERT_TRUE(scene.Load());
    for (int i = 0; i < 3; ++i) scene.world.Step(kFrame);  // the starts and the first apply (half body)
    auto* manager = engine::Object::FindObjectOfType<::TolvaneManager>();
    auto* solution = engine::Object::FindObjectOfType<Orvat::HolisticTrackingSolution>(/*includeInactive=*/true);
    ASSERT_TRUE(manager && solution);
    ASSERT_FALSE(manager->FullBody());
    // One full-body stretch first, so what a first start makes once (the solution's own objects, the
    // hub's start) is there before the count.
    manager->SetFullBody(true);
    for (int i = 0; i < 3; ++i) scene.world.Step(kFrame);
    manager->SetFullBody(false);
    scene.world.Step(kFrame);
    const SceneCensus before = SceneCensus::Take();
    ASSERT_EQ(SharedSources(), 0u);

    std::set<int> sources;
    for (int i = 0; i < 100; ++i) {
        const bool full = !manager->FullBody();
        manager->SetFullBody(full);
        for (int f = 0; f < 2; ++f) scene.world.Step(kFrame);
        ASSERT_EQ(SharedSources(), full ? 1u : 0u) << "switch " << i;
        ASSERT_EQ(solution->Source() != nullptr, full) << "switch " << i;
        if (full) sources.insert(dynamic_cast<engine::Component*>(solution->Source())->instanceId());
    }
    EXPECT_EQ(sources.size(), 50u) << "every Play makes a source";
    const SceneCensus after = SceneCensus::Take();
    EXPECT_EQ(after.components, before.components);
    EXPECT_EQ(after.subscriptions, before.subscriptions);
}

}  // namespace
}  // namespace Tolvane
