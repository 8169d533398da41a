// The whole face road in the main scene: the synthetic performer before the tracker stand-in, the router,
// the output avatar's face channel store (late order 0) and the scene's face mesh mapper on the output
// avatar (late order 11100). Every frame the face mesh shows exactly the values the store published in that
// frame, and the performer's blinks, jaw and brows reach the mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/main_scene.hpp"
#include "face/face_cap_controller.hpp"
#include "face/face_cap_result.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"
#include "tracking/native_holistic_android.hpp"

namespace Tolvane {
namespace {

constexpr double kFrame = 1.0 / 30.0;

TEST(FaceMappingPipeline, FaceMeshFollowsThePerformerInTheSameFrame) {
    engine::Application::ResetForTests();
    Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
    android::NativeHolisticTracker::ResetForTests();
    android::Permission::ResetForTests();
    android::SyntheticPerformer performer;
    ASSERT_TRUE(performer.ok());
    android::TrackerSetup setup;
    setup.UseFeed(&performer);

    engine::World world;
    RegisterScenes(world.sceneManager());
    world.sceneManager().LoadScene(kMainSceneName);
    world.Step(kFrame);  // the scene is built at the end of this frame
    engine::GameObject* robot = engine::GameObject::Find("robot");
    ASSERT_NE(robot, nullptr);
    auto* store = robot->GetComponent<FaceCapResult>();
    ASSERT_NE(store, nullptr);
    auto* mapper = robot->GetComponent<FaceCapController>();
    ASSERT_NE(mapper, nullptr);
    world.Step(kFrame);
    ASSERT_EQ(mapper->fcr.get(), store);
    ASSERT_EQ(mapper->BoundTargetCount(), 52) << "the default face mesh carries the 52 names";

    std::map<std::string, float> peak;  // mesh weight peaks by blendshape name
    int changedFrames = 0;
    std::vector<float> previous(52, 0.0f);
    for (int frame = 0; frame < 110; ++frame) {  // to 3.7 s: brows up, speech-like jaw, a blink at 3 s
        world.Step(kFrame);
        ASSERT_EQ(store->valuesArray.size(), 61u);
        for (const auto& b : mapper->bindings()) {
            const float v = std::clamp(store->valuesArray[b.SourceIndex], 0.0f, 1.0f);
            const float w = b.Renderer->GetBlendShapeWeight(b.TargetIndex);
            ASSERT_EQ(w, 100.0f * v) << "frame " << frame << " channel " << b.SourceIndex;
            float& p = peak[b.Renderer->sharedMesh()->GetBlendShapeName(b.TargetIndex)];
            p = std::max(p, w);
        }
        const std::vector<float> now(store->valuesArray.begin(), store->valuesArray.begin() + 52);
        changedFrames += now != previous;
        previous = now;
    }
    EXPECT_GT(changedFrames, 50) << "the values must move for the same-frame check to mean anything";
    // Script peaks: blinks 1, jaw 0.4, inner brows 0.35. Blinks pass their own gate of the anti-jitter
    // almost whole; the jaw and brows share the face-wide gate, which lets a change of a few channels
    // through only in part, so they reach the mesh clearly but below their script peaks.
    for (const char* blink : {"eyeBlinkLeft", "eyeBlinkRight"}) EXPECT_GT(peak[blink], 70.0f) << blink;
    EXPECT_GT(peak["jawOpen"], 10.0f);
    EXPECT_GT(peak["browInnerUp"], 10.0f);
    EXPECT_LT(peak["mouthSmileLeft"], 5.0f) << "no smile before 12 s";
    EXPECT_TRUE(setup.Finish());
}

}  // namespace
}  // namespace Tolvane
