// World rotations over the bones of the default avatar (what the legacy solver and the retargeters do
// every frame), and one muscle-pose read and write of the whole rig.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/human_pose_handler.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace {

struct Rig {
    engine::World world;
    engine::Animator* animator = nullptr;
    std::vector<engine::Transform*> bones;  // every mapped bone, ascending bone number

    Rig() {
        auto prefab = engine::AvatarPrefab::Default();
        if (prefab == nullptr) return;
        engine::GameObject* robot = prefab->Instantiate("robot");
        animator = robot->GetComponent<engine::Animator>();
        // A non-trivial pose: the idle clip half way through.
        animator->SetRuntimeAnimatorController(prefab->controller());
        animator->Update(1.5f);
        for (int i = 0; i < engine::kHumanBoneCount; ++i) {
            if (auto* t = animator->GetBoneTransform(static_cast<engine::HumanBodyBones>(i))) bones.push_back(t);
        }
    }
};

void BM_AvatarWorldRotationGet(benchmark::State& state) {
    Rig rig;
    if (rig.bones.empty()) {
        state.SkipWithError("default avatar not found");
        return;
    }
    for (auto _ : state) {
        for (engine::Transform* t : rig.bones) benchmark::DoNotOptimize(t->rotation());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rig.bones.size()));
}
BENCHMARK(BM_AvatarWorldRotationGet);

void BM_AvatarWorldRotationSet(benchmark::State& state) {
    Rig rig;
    if (rig.bones.empty()) {
        state.SkipWithError("default avatar not found");
        return;
    }
    std::vector<engine::Quaternion> targets;
    for (engine::Transform* t : rig.bones) targets.push_back(t->rotation());
    for (auto _ : state) {
        for (std::size_t i = 0; i < rig.bones.size(); ++i) rig.bones[i]->SetRotation(targets[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rig.bones.size()));
}
BENCHMARK(BM_AvatarWorldRotationSet);

void BM_AvatarHumanPoseGetSet(benchmark::State& state) {
    Rig rig;
    if (rig.animator == nullptr) {
        state.SkipWithError("default avatar not found");
        return;
    }
    engine::HumanPoseHandler handler(rig.animator->avatar(), rig.animator->transform());
    engine::HumanPose pose;
    for (auto _ : state) {
        handler.GetHumanPose(pose);
        handler.SetHumanPose(pose);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AvatarHumanPoseGetSet);

}  // namespace
