// The whole face road in the main scene: the synthetic performer before the tracker stand-in, the router,
// the output avatar's face channel store (late order 0) and the scene's face mesh mapper on the output
// avatar (late order 11100). Every frame the face mesh shows exactly the values the store published in that
// frame, and the performer's blinks, wink, jaw, brows, funnel, pucker and smile reach the mesh in their
// script windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/main_scene.hpp"
#include "app/performer_scene_fixture.hpp"
#include "face/face_cap_controller.hpp"
#include "face/face_cap_result.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace Tolvane {
namespace {

constexpr double kFrame = 1.0 / 30.0;

TEST(FaceMappingPipeline, FaceMeshFollowsThePerformerInTheSameFrame) {
    apptest::PerformerScene scene;
    ASSERT_TRUE(scene.Load());  // the scene is built at the end of the first frame
    android::TrackerSetup& setup = scene.setup;
    engine::World& world = scene.world;
    engine::GameObject* robot = engine::GameObject::Find("robot");
    ASSERT_NE(robot, nullptr);
    auto* store = robot->GetComponent<FaceCapResult>();
    ASSERT_NE(store, nullptr);
    auto* mapper = robot->GetComponent<FaceCapController>();
    ASSERT_NE(mapper, nullptr);
    world.Step(kFrame);
    ASSERT_EQ(mapper->fcr.get(), store);
    ASSERT_EQ(mapper->BoundTargetCount(), 52) << "the default face mesh carries the 52 names";
    EXPECT_EQ(store->executionOrder(), 0);
    EXPECT_EQ(mapper->executionOrder(), 11100);

    // Script windows (seconds of the performer's loop, with a margin for the tracker's latency) and the
    // mesh weight peaks seen in each, by blendshape name.
    struct Window {
        const char* what;
        double from, to;
        std::map<std::string, float> peak;
    };
    Window windows[] = {
        {"brows up and speech-like jaw", 0.0, 8.0, {}},
        {"blink of both eyes at 3 s", 2.9, 3.6, {}},
        {"before the funnel and pucker", 0.0, 7.9, {}},
        {"funnel and pucker", 8.0, 12.3, {}},
        {"before the smile", 0.0, 11.9, {}},
        {"smile", 12.0, 14.7, {}},
        {"wink of one eye around 14 s", 13.5, 14.7, {}},
    };
    int changedFrames = 0;
    std::vector<float> previous(52, 0.0f);
    for (int frame = 0; frame < 440; ++frame) {  // to 14.7 s of the performer's 16 s loop
        world.Step(kFrame);
        const double t = engine::Time::unscaledTime();
        ASSERT_EQ(store->valuesArray.size(), 61u);
        for (const auto& b : mapper->bindings()) {
            const float v = std::clamp(store->valuesArray[b.SourceIndex], 0.0f, 1.0f);
            const float w = b.Renderer->GetBlendShapeWeight(b.TargetIndex);
            ASSERT_EQ(w, 100.0f * v) << "frame " << frame << " channel " << b.SourceIndex;
            const std::string& name = b.Renderer->sharedMesh()->GetBlendShapeName(b.TargetIndex);
            for (Window& window : windows) {
                if (t < window.from || t > window.to) continue;
                float& p = window.peak[name];
                p = std::max(p, w);
            }
        }
        const std::vector<float> now(store->valuesArray.begin(), store->valuesArray.begin() + 52);
        changedFrames += now != previous;
        previous = now;
    }
    EXPECT_GT(changedFrames, 200) << "the values must move for the same-frame check to mean anything";

    // Script peaks: blinks 1, jaw 0.4, inner brows 0.35, funnel 0.5, pucker 0.35, smiles 0.6. Blinks pass
    // their own gate of the anti-jitter almost whole; the mouth and brows share the face-wide gate, which
    // lets a change of a few channels through only in part, so they reach the mesh clearly but below their
    // script peaks. Shapes the script does not show yet stay at rest.
    auto peak = [&](int window, const char* name) { return windows[window].peak[name]; };
    EXPECT_GT(peak(0, "jawOpen"), 10.0f);
    EXPECT_GT(peak(0, "browInnerUp"), 10.0f);
    for (const char* blink : {"eyeBlinkLeft", "eyeBlinkRight"}) EXPECT_GT(peak(1, blink), 70.0f) << blink;
    for (const char* shape : {"mouthFunnel", "mouthPucker"}) {
        EXPECT_LT(peak(2, shape), 5.0f) << shape;
        EXPECT_GT(peak(3, shape), 15.0f) << shape;
    }
    for (const char* smile : {"mouthSmileLeft", "mouthSmileRight"}) {
        EXPECT_LT(peak(4, smile), 5.0f) << smile;
        EXPECT_GT(peak(5, smile), 30.0f) << smile;
    }
    // The wink closes one eye of the mesh and leaves the other open (which one depends on mirroring).
    const float winkLeft = peak(6, "eyeBlinkLeft"), winkRight = peak(6, "eyeBlinkRight");
    EXPECT_GT(std::max(winkLeft, winkRight), 50.0f);
    EXPECT_LT(std::min(winkLeft, winkRight), 5.0f);
    EXPECT_TRUE(setup.Finish());
}

}  // namespace
}  // namespace Tolvane
