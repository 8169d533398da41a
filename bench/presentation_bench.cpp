// The camera-preview presentation, measured after a warm-up:
//   BM_PresentationRollFrame    one display frame of a small scene (main camera, the scene's 16:9 UI,
//                               the adapter with its run-time preview and overlay) while the tracker's
//                               frame orientation turns a quarter every 0.5 s, so debounce, eased turns
//                               and finalisations all run; "allocs" per frame (target 0).
//   BM_OverlayRebuildFullFrame  the landmark overlay accepting a new full frame (pose and both hands
//                               tracked: 69 lines and 67 dots) and rebuilding its mesh; "allocs" per
//                               rebuild (target 0) and the vertex count.
//   BM_OverlaySteadyFrame       the same frame handed over again with unchanged sequences, orientation
//                               and tracked bits, then the overlay's late frame; "rebuilds" (target 0).
#include <benchmark/benchmark.h>

#include <memory>

#include "alloc_counter.hpp"
#include "app/ui/canvas16x9_scaler.hpp"
#include "app/ui/native_landmark_overlay.hpp"
#include "platform/android/permission.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/canvas/canvas.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_controller.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"

namespace {

using Pelm::NativeHolistic::NativeDisplayOrientation;
using Pelm::NativeHolistic::NativeLandmarkOverlay;
using Pelm::NativeHolistic::NativeTrackingFlags;
using Pelm::NativeHolistic::NativeTrackingFrame;

constexpr double kFrame = 1.0 / 60.0;

void BM_PresentationRollFrame(benchmark::State& state) {
    engine::Application::ResetForTests();
    engine::Screen::ResetForTests();
    Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
    android::Permission::ResetForTests();
    android::Permission::SetAnswer(android::Permission::Camera, android::PermissionAnswer::Pending);
    {
        engine::World world;
        engine::GameObject* cameraGo = engine::GameObject::Create("Main Camera");
        cameraGo->SetTag("MainCamera");
        cameraGo->AddComponent<engine::Camera>();
        engine::GameObject* sceneUi = engine::GameObject::Create("SceneCanvas");
        sceneUi->AddComponent<ui::Canvas>();
        sceneUi->AddComponent<Canvas16x9Scaler>();
        engine::GameObject* go = engine::GameObject::Create("MediaPipeInput");
        auto* router = go->AddComponent<Tolvane::MediaPipeInputSourceController>();
        auto* controller = go->AddComponent<Pelm::NativeHolistic::NativeHolisticController>();
        auto* adapter = go->AddComponent<Tolvane::NativeHolisticSceneAdapter>();
        adapter->applyNativePreview = true;
        adapter->Activate(router);
        controller->SetEnabled(false);  // only the orientation below turns anything
        engine::Screen::ResetForTests();
        auto& info = controller->LatestFrame().Info;
        constexpr NativeDisplayOrientation kTurns[] = {
            NativeDisplayOrientation::LandscapeLeft, NativeDisplayOrientation::PortraitUpsideDown,
            NativeDisplayOrientation::LandscapeRight, NativeDisplayOrientation::Portrait};
        int frame = 0;
        auto stepFrame = [&] {
            if (frame % 30 == 0) info.Orientation = kTurns[(frame / 30) % 4];
            ++frame;
            world.Step(kFrame);
        };
        for (int i = 0; i < 240; ++i) stepFrame();
        bench::AllocationScope heap(state);
        for (auto _ : state) stepFrame();
        benchmark::DoNotOptimize(Tolvane::NativeHolisticSceneAdapter::PresentationRollDegrees);
    }
    Tolvane::NativeHolisticSceneAdapter::PresentationDeltaDegrees = 0;
    Tolvane::NativeHolisticSceneAdapter::PresentationBaseFov = -1.0f;
    engine::Screen::ResetForTests();
    android::Permission::ResetForTests();
    engine::Application::ResetForTests();
}
BENCHMARK(BM_PresentationRollFrame);

// A canvas with a full-screen overlay and a frame with every point drawable.
struct OverlayScene {
    engine::World world;
    NativeLandmarkOverlay* overlay = nullptr;
    NativeTrackingFrame frame;

    OverlayScene() {
        auto* canvas = engine::GameObject::Create("Canvas")->AddComponent<ui::Canvas>();
        canvas->SetSize({1920.0f, 1080.0f});
        engine::GameObject* go = ui::CreateUIObject("Overlay", canvas->transform());
        ui::Stretch(ui::RectTransform::Of(go));
        overlay = go->AddComponent<NativeLandmarkOverlay>();
        for (int i = 0; i < 33; ++i) frame.PoseImage[i] = {0.1f + 0.02f * i, 0.05f + 0.025f * i, 0, 1, 1};
        for (int i = 0; i < 21; ++i) {
            frame.LeftHandImage[i] = {0.2f + 0.03f * i, 0.9f - 0.02f * i, 0, 1, 1};
            frame.RightHandImage[i] = {0.8f - 0.03f * i, 0.1f + 0.035f * i, 0, 1, 1};
        }
        frame.Info.Flags = static_cast<std::uint32_t>(NativeTrackingFlags::PoseTracked) |
                           static_cast<std::uint32_t>(NativeTrackingFlags::LeftHandTracked) |
                           static_cast<std::uint32_t>(NativeTrackingFlags::RightHandTracked);
    }
    void Next() {
        ++frame.Info.PoseSequence;
        ++frame.Info.HandSequence;
        overlay->SetFrame(&frame, NativeDisplayOrientation::Portrait);
    }
};

void BM_OverlayRebuildFullFrame(benchmark::State& state) {
    OverlayScene scene;
    for (int i = 0; i < 10; ++i) {
        scene.Next();
        scene.overlay->Rebuild();
    }
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        scene.Next();
        scene.overlay->Rebuild();
    }
    state.counters["vertices"] = static_cast<double>(scene.overlay->mesh().currentVertCount());
}
BENCHMARK(BM_OverlayRebuildFullFrame);

void BM_OverlaySteadyFrame(benchmark::State& state) {
    OverlayScene scene;
    scene.Next();
    scene.overlay->Rebuild();
    const std::uint64_t before = scene.overlay->rebuildCount();
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        scene.overlay->SetFrame(&scene.frame, NativeDisplayOrientation::Portrait);
        scene.overlay->LateUpdate();
    }
    state.counters["rebuilds"] = static_cast<double>(scene.overlay->rebuildCount() - before);
}
BENCHMARK(BM_OverlaySteadyFrame);

}  // namespace
