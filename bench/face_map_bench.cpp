// Per-frame cost of the face mesh mapper (writing the default avatar's 52 face blendshapes) and of the
// full-body face solver; neither may touch the heap once bound and started ("allocs" 0).
#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"
#include "face/face_cap_controller.hpp"
#include "face/face_cap_result.hpp"
#include "face/orvat_avatar_face.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace {

// The mapper's late pass over the default avatar's face mesh, fed by a store whose values the loop moves.
void BM_FaceMeshMapperFrame(benchmark::State& state) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) {
        state.SkipWithError("the default avatar could not be loaded");
        return;
    }
    engine::GameObject* robot = prefab->Instantiate("robot");
    auto* store = robot->AddComponent<Tolvane::FaceCapResult>();
    auto* mapper = robot->AddComponent<FaceCapController>();
    world.Step(1.0 / 30.0);  // starts: storage, binding
    state.counters["bindings"] = mapper->BoundTargetCount();
    int frame = 0;
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        for (int i = 0; i < 52; ++i) store->valuesArray[i] = 0.01f * static_cast<float>((frame + i) % 100);
        mapper->LateUpdate();
        benchmark::ClobberMemory();
        ++frame;
    }
    if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
}
BENCHMARK(BM_FaceMeshMapperFrame);

// One full-body solver update with a delivered frame. Argument 0: ebrin (anti-jitter), 1: qesh.
void BM_FullBodyFaceSolverFrame(benchmark::State& state) {
    engine::World world;
    engine::GameObject* rig = engine::GameObject::Create("TolvaneAvatarKRB");
    rig->AddComponent<Orvat::Tolvane::FilterManager>();
    rig->AddComponent<Orvat::Tolvane::FaceCapResult>();
    auto* face = rig->AddComponent<Orvat::Tolvane::AvatarFace>();
    world.Step(1.0 / 30.0);
    face->cap = state.range(0) == 0 ? Orvat::Tolvane::FaceCap::ebrin : Orvat::Tolvane::FaceCap::qesh;
    face->arkitcoef.fill(1.0f);
    face->dominantEye = Orvat::Tolvane::DominantEye::right;
    int frame = 0;
    auto deliver = [&] {
        for (int i = 0; i < 52; ++i) face->bsv[i] = 0.3f + 0.02f * static_cast<float>((frame + i) % 5);
        face->received = true;
        face->validInput = true;
        world.clock().BeginFrame(1.0 / 30.0);
        face->Update();
        ++frame;
    };
    deliver();  // first use of the filter bank's head-channel filters
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        deliver();
        benchmark::ClobberMemory();
    }
    if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
}
BENCHMARK(BM_FullBodyFaceSolverFrame)->Arg(0)->Arg(1);

}  // namespace
