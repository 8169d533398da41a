// Two late passes around the full-body puppet, each called as the late pass calls it: the baked bone
// offsets on a posed puppet (order 1000; the puppet is put back to one pose before every frame, as the
// controller's solve would), and the floor blobs under two shown avatars (order 32000: the hub's model
// and the VMC sender's other avatar). Manual clock. "allocs": heap allocations per iteration after a
// warm-up.
#include <benchmark/benchmark.h>

#include <array>

#include "alloc_counter.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/bone_rotation_offsets.hpp"
#include "fullbody/contact_shadow.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "output/external_sender.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace {

constexpr double kFrame = 1.0 / 30.0;
constexpr int kWarmUpFrames = 60;

// Warms up, then times `frame` and counts its heap allocations; any allocation fails the run.
template <class Frame>
void Measure(benchmark::State& state, const Frame& frame) {
    for (int i = 0; i < kWarmUpFrames; ++i) frame();
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
}

void BM_BoneRotationOffsetsFrame(benchmark::State& state) {
    const auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) {
        state.SkipWithError("default avatar not found");
        return;
    }
    engine::World world;
    engine::GameObject* puppet = prefab->Instantiate("TolvaneAvatarAMode", nullptr);
    auto* controller = puppet->AddComponent<Orvat::AvatarControllerSmplx>();
    auto* offsets = puppet->AddComponent<Orvat::BoneRotationOffsets>();
    world.Step(kFrame);  // start: rig and driver bound
    controller->HasPose = true;
    auto* rig = puppet->GetComponent<engine::Animator>();
    std::array<engine::Transform*, engine::kHumanBoneCount> bones{};
    std::array<engine::Quaternion, engine::kHumanBoneCount> pose{};
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        bones[i] = rig->GetBoneTransform(engine::HumanBoneFromIndex(i));
        if (bones[i] != nullptr) pose[i] = bones[i]->localRotation();
    }
    const auto frame = [&] {
        for (int i = 0; i < engine::kHumanBoneCount; ++i)
            if (bones[i] != nullptr) bones[i]->SetLocalRotation(pose[i]);
        world.clock().BeginFrame(kFrame);
        offsets->LateUpdate();
    };
    Measure(state, frame);
}
BENCHMARK(BM_BoneRotationOffsetsFrame);

void BM_ContactShadowFrame(benchmark::State& state) {
    const auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) {
        state.SkipWithError("default avatar not found");
        return;
    }
    engine::World world;
    engine::GameObject* orvat = engine::GameObject::Create("Orvat");
    auto* hub = orvat->AddComponent<Orvat::TolvaneManager>();
    hub->model = prefab->Instantiate("robot", nullptr);
    auto* vmc = engine::GameObject::Create("VMC")->AddComponent<ExternalSender>();
    vmc->SetEnabled(false);
    engine::GameObject* shown = prefab->Instantiate("display", nullptr);
    shown->transform()->SetPosition(engine::Vector3(1.2f, 0.0f, 0.0f));
    vmc->CurrentModel = shown;
    auto* shadow = orvat->AddComponent<Orvat::ContactShadow>();
    world.Step(kFrame);  // start: material made, both blobs placed
    if (shadow->quadCount() != 2) {
        state.SkipWithError("expected two blobs");
        return;
    }
    const auto frame = [&] {
        world.clock().BeginFrame(kFrame);
        shadow->LateUpdate();
    };
    Measure(state, frame);
}
BENCHMARK(BM_ContactShadowFrame);

}  // namespace
