// One streamed NDI frame at 1280 x 720 (the phone profile): the hidden camera's sync, drawing the default
// avatar, the flip, the read-back and the send to a library that drops the frame, on llvmpipe with four
// threads. Every frame is sent (rate 60 at 60 fps); the read-back of frame n completes in frame n + 1, as
// on the device. Time is milliseconds per frame; allocs = 0 (no heap allocation per frame once warm).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "alloc_counter.hpp"
#include "output/ndi_video_output.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/render/gpu_readback.hpp"
#include "platform/engine/render/render.hpp"
#include "platform/engine/world.hpp"
#include "platform/ndi/ndi_library.hpp"

namespace {

class NullNdiLibrary final : public ndi::Library {
public:
    ndi::SendInstance SendCreate(const ndi::SendCreateSettings&) override { return this; }
    void SendVideoAsyncV2(ndi::SendInstance, const ndi::VideoFrameV2* frame) override { sent += frame != nullptr; }
    void SendDestroy(ndi::SendInstance) override {}
    long sent = 0;
};

void BM_NdiStreamedFrame(benchmark::State& state) {
    ::setenv("LP_NUM_THREADS", "4", 1);
    std::string reason;
    if (!engine::Render::Available(&reason)) {
        state.SkipWithError(("no EGL surfaceless display: " + reason).c_str());
        return;
    }
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    auto library = std::make_shared<NullNdiLibrary>();
    ndi::Library::SetCurrent(library);
    {
        engine::World world;
        auto prefab = engine::AvatarPrefab::Default();
        if (prefab == nullptr) {
            state.SkipWithError("default avatar not found");
            ndi::Library::SetCurrent(nullptr);
            return;
        }
        prefab->Instantiate("robot");
        engine::GameObject* go = engine::GameObject::Create("Main Camera");
        go->SetTag("MainCamera");
        go->transform()->SetLocalPosition(engine::Vector3(0.0f, 1.35f, 2.4f));
        go->transform()->SetLocalRotation(engine::Quaternion::Euler(0.0f, 180.0f, 0.0f));
        auto* camera = go->AddComponent<engine::Camera>();
        camera->SetFieldOfView(35.0f);
        camera->SetBackgroundColor(engine::Color(0.18f, 0.2f, 0.22f, 0.0f));
        auto* output = engine::GameObject::Create("TolvaneManager")->AddComponent<NdiVideoOutput>();
        output->outputFrameRate = 60;
        if (!output->StartStreaming("Bench")) {
            state.SkipWithError("the stream did not start");
            ndi::Library::SetCurrent(nullptr);
            return;
        }
        for (int i = 0; i < 10; ++i) world.Step(1.0 / 60.0);  // warm-up: buffers, programs, pixel buffers
        const long before = library->sent;
        {
            bench::AllocationScope allocations(state);
            for (auto _ : state) world.Step(1.0 / 60.0);
        }
        if (library->sent - before < static_cast<long>(state.iterations()) - 1) state.SkipWithError("frames were dropped");
        output->StopStreaming();
    }
    ndi::Library::SetCurrent(nullptr);
    engine::Application::ResetForTests();
}
BENCHMARK(BM_NdiStreamedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
