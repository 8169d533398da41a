// Per-frame cost of the tracking line.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace {

using Tolvane::HolisticFrame;
using Tolvane::MediaPipeInputSourceController;

// The router's road for one full frame: raw-frame event, mirroring in place (the native frame is
// pre-mirrored and MirrorInput is off), then the fan-out to every receiver stand-in. The router is
// never started, so no source is applied and no adapter runs.
void BM_RouterMirrorAndFanOut(benchmark::State& state) {
    engine::World world;
    engine::LogCapture quiet;  // the bare rig's solvers log that they cannot bind, once each
    engine::GameObject* rig = engine::GameObject::Create("rig");
    auto* router = engine::GameObject::Create("router")->AddComponent<MediaPipeInputSourceController>();
    router->avatarReceiver = rig->AddComponent<AvatarBody2>();
    router->avatarBody = rig->AddComponent<Tolvane::AvatarBody>();
    router->leftHand = rig->AddComponent<Tolvane::AvatarHandLeft>();
    router->rightHand = rig->AddComponent<Tolvane::AvatarHandRight>();
    router->visibilityManager = rig->AddComponent<Tolvane::VisibilityManager>();
    rig->AddComponent<SpineCombiner>();
    rig->AddComponent<Tolvane::FaceCapResult>();
    router->MirrorInput = false;

    std::vector<float> pose(HolisticFrame::PoseLength), world3d(HolisticFrame::PoseLength),
        face(HolisticFrame::FaceLength), left(HolisticFrame::HandLength), right(HolisticFrame::HandLength),
        blend(HolisticFrame::BlendShapeCount);
    for (std::size_t i = 0; i < pose.size(); ++i) {
        pose[i] = 0.001f * static_cast<float>(i);
        world3d[i] = -0.002f * static_cast<float>(i);
    }
    for (std::size_t i = 0; i < face.size(); ++i) face[i] = 0.0005f * static_cast<float>(i % 997);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = 0.01f * static_cast<float>(i);
    for (std::size_t i = 0; i < blend.size(); ++i) blend[i] = 0.01f * static_cast<float>(i);

    HolisticFrame frame;
    for (auto _ : state) {
        // A producer sets its views before each submit (the router swaps the hand views when mirroring).
        frame.pose = pose, frame.poseWorld = world3d, frame.face = face;
        frame.leftHand = left, frame.rightHand = right, frame.faceBlendShapes = blend;
        frame.yAspect = 0.75f;
        router->ApplyPythonFrame(frame, true);
        benchmark::DoNotOptimize(pose.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RouterMirrorAndFanOut);

}  // namespace
