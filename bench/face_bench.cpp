// Per-frame cost of the face channel store and its anti-jitter filter; both must not touch the heap
// once set up ("allocs" 0).
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "alloc_counter.hpp"
#include "face/ebrin_anti_jitter.hpp"
#include "face/face_cap_result.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace {

// One display frame of the store: the router's push (kind, weights) and the late pass. Argument 0:
// MediaPipe-style weights (anti-jitter path), 1: face-rig weights (One Euro path), 2: a face that is
// lost every other frame.
void BM_FaceStoreFrame(benchmark::State& state) {
    engine::World world;
    auto* store = engine::GameObject::Create("robot")->AddComponent<Tolvane::FaceCapResult>();
    const bool mediaPipe = state.range(0) != 1;
    const bool losing = state.range(0) == 2;
    std::vector<float> weights(52);
    store->externalNeutralSampleFrames = 1;
    store->CalibrateExternalNeutral();
    int frame = 0;
    auto oneFrame = [&] {
        world.clock().BeginFrame(1.0 / 30.0);
        for (int i = 0; i < 52; ++i) weights[i] = 0.3f + 0.02f * static_cast<float>((frame + i) % 5);
        const bool tracked = !losing || (frame & 1) == 0;
        store->SetExternalBlendShapeSource(mediaPipe);
        store->SetExternalTrackingData(weights, tracked);
        store->LateUpdate();
        benchmark::DoNotOptimize(store->valuesArray.data());
        ++frame;
    };
    for (int k = 0; k < 4; ++k) oneFrame();  // warm-up: neutral captured, both paths seen
    bench::AllocationScope heap(state);
    for (auto _ : state) oneFrame();
    if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
}
BENCHMARK(BM_FaceStoreFrame)->Arg(0)->Arg(1)->Arg(2);

void BM_AntiJitterProcess(benchmark::State& state) {
    Tolvane::EbrinAntiJitter filter;
    std::array<float, 52> frame{};
    std::array<float, 52> scale{};
    scale.fill(1.25f);
    int n = 0;
    auto oneCall = [&] {
        for (int i = 0; i < 52; ++i) frame[i] = 0.5f + 0.001f * static_cast<float>((n + i) % 7);
        filter.Process(frame, 3, scale);
        benchmark::DoNotOptimize(frame.data());
        ++n;
    };
    oneCall();  // primes both stages
    bench::AllocationScope heap(state);
    for (auto _ : state) oneCall();
    if (heap.count() != 0) state.SkipWithError("a steady-state call allocated");
}
BENCHMARK(BM_AntiJitterProcess);

}  // namespace
