// World rotations over the bones of the default avatar (what the legacy solver and the retargeters do
// every frame), one muscle-pose read and write of the whole rig, and one muscle clamp pass.
#include <benchmark/benchmark.h>

#include <vector>

#include "alloc_counter.hpp"
#include "halfbody/avatar_muscle.hpp"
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

// One muscle clamp pass per frame on a rig whose arms, hands, fingers, spine and head were moved since
// the last pass (as the tracked rig's solvers do before each Apply), several of them past their range:
// the body clamp (Apply) or the finger clamp (its late-frame step).
void BM_MuscleClampPass(benchmark::State& state) {
    Rig rig;
    if (rig.animator == nullptr) {
        state.SkipWithError("default avatar not found");
        return;
    }
    engine::GameObject* object = rig.animator->gameObject();
    const bool finger = state.range(0) != 0;
    Tolvane::AvatarMuscle* body = finger ? nullptr : object->AddComponent<Tolvane::AvatarMuscle>();
    Tolvane::AvatarMuscleFinger* fingers = finger ? object->AddComponent<Tolvane::AvatarMuscleFinger>() : nullptr;
    rig.world.Step(0.0);

    // Bones the solvers write: both arms and hands with their fingers, spine, chest, neck, head.
    std::vector<engine::Transform*> moved;
    for (int i = 1; i < engine::kHumanBoneCount; ++i) {
        const auto b = static_cast<engine::HumanBodyBones>(i);
        const bool arm = (i >= 11 && i <= 18) || (i >= 24 && i <= 53);
        const bool trunk = b == engine::HumanBodyBones::Spine || b == engine::HumanBodyBones::Chest ||
                           b == engine::HumanBodyBones::Neck || b == engine::HumanBodyBones::Head;
        if (!arm && !trunk) continue;
        if (auto* t = rig.animator->GetBoneTransform(b)) moved.push_back(t);
    }
    constexpr int kPoses = 8;
    std::vector<engine::Quaternion> poses;
    for (int k = 0; k < kPoses; ++k) {
        for (std::size_t j = 0; j < moved.size(); ++j) {
            const float degrees = 20.0f + 15.0f * static_cast<float>((k + static_cast<int>(j)) % 8);  // 20 .. 125
            poses.push_back(engine::Quaternion::AngleAxis(degrees, engine::Vector3{0.3f, 0.4f, 1.0f}.normalized()));
        }
    }

    int k = 0;
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        for (std::size_t j = 0; j < moved.size(); ++j) moved[j]->SetLocalRotation(poses[static_cast<std::size_t>(k) * moved.size() + j]);
        if (finger) {
            fingers->LateUpdate();
        } else {
            body->Apply();
        }
        k = (k + 1) % kPoses;
        benchmark::ClobberMemory();
    }
    if (heap.count() != 0) state.SkipWithError("a clamp pass allocated");
}
BENCHMARK(BM_MuscleClampPass)->Arg(0)->Arg(1)->ArgName("finger");

}  // namespace
