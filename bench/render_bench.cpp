// One frame of the video picture: the default avatar drawn by the main scene's camera into a render
// texture, a flipping Blit into a second one and its read-back to CPU memory (waited for), at 1280 x 720
// and 1920 x 1080 on llvmpipe with four threads. Time is milliseconds per frame; target: under 12 ms at
// 1920 x 1080, and allocs = 0 (no heap allocation per frame once warm).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/render/gpu_readback.hpp"
#include "platform/engine/render/graphics.hpp"
#include "platform/engine/render/render.hpp"
#include "platform/engine/world.hpp"

namespace {

void Done(void* user, const engine::GpuReadbackResult& r) { *static_cast<bool*>(user) = !r.hasError; }

void BM_RenderAvatarBlitReadback(benchmark::State& state) {
    // llvmpipe reads its thread count when the process's one context is made, here.
    ::setenv("LP_NUM_THREADS", "4", 1);
    std::string reason;
    if (!engine::Render::Available(&reason)) {
        state.SkipWithError(("no EGL surfaceless display: " + reason).c_str());
        return;
    }
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) {
        state.SkipWithError("default avatar not found");
        return;
    }
    prefab->Instantiate("robot");
    engine::GameObject* go = engine::GameObject::Create("Main Camera");
    go->transform()->SetLocalPosition(engine::Vector3(0.0f, 1.35f, 2.4f));
    go->transform()->SetLocalRotation(engine::Quaternion::Euler(0.0f, 180.0f, 0.0f));
    auto* camera = go->AddComponent<engine::Camera>();
    camera->SetFieldOfView(35.0f);
    camera->SetBackgroundColor(engine::Color(0.18f, 0.2f, 0.22f, 0.0f));
    auto target = std::make_shared<engine::RenderTexture>(w, h, 24);
    camera->SetTargetTexture(target);
    engine::RenderTexture flipped(w, h, 0);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    bool ok = false;
    const auto frame = [&] {
        world.Step(1.0 / 60.0);
        engine::Graphics::Blit(*target, flipped, engine::Vector2(1, -1), engine::Vector2(0, 1));
        engine::GpuReadback::Request(flipped, 0, engine::TextureFormat::RGBA32, pixels, &Done, &ok);
        engine::GpuReadback::WaitAllRequests();
    };
    for (int i = 0; i < 5; ++i) frame();  // warm-up: buffers, programs, pixel buffer
    {
        bench::AllocationScope allocations(state);
        for (auto _ : state) frame();
    }
    if (!ok) state.SkipWithError("the read-back failed");
}
BENCHMARK(BM_RenderAvatarBlitReadback)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
