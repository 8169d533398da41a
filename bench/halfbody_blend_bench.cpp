// One late pass of the half-body blend on the default avatar: visibility weights, the legacy hips
// weight and the 43 blended bones, in both smoothing modes, with the tracked rig moving every frame;
// and one late pass of each earlier blender generation (52 bones from the legacy rig). Must not touch
// the heap once warm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>

#include "alloc_counter.hpp"
#include "filters/visibility_manager.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "halfbody/mo_cap_anim_blender.hpp"
#include "halfbody/mo_cap_anim_blender2.hpp"
#include "halfbody/mo_cap_anim_blender3.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;

// The legacy rig's visibility and hand sources; they only publish fixed values, their own solves stay off.
struct LegacySources {
    // Adds the three components to the legacy avatar and keeps plain pointers to them. There is no
    // destructor, so a LegacySources value never frees what it points to.
    explicit LegacySources(engine::GameObject* legacy)
        : vm(legacy->AddComponent<Tolvane::VisibilityManager>()),
          left(legacy->AddComponent<Tolvane::AvatarHandLeft>()),
          right(legacy->AddComponent<Tolvane::AvatarHandRight>()) {
        vm->SetEnabled(false);
        left->SetEnabled(false);
        right->SetEnabled(false);
    }
    // The two hands get different weights, 0.8 and 0.3, so the left and right sides do not blend
    // from equal inputs.
    void Publish() const {
        vm->FilteredWorldPoseVisibilities.fill(0.6f);
        left->lerp = 0.8f;
        right->lerp = 0.3f;
    }
    Tolvane::VisibilityManager* vm;
    Tolvane::AvatarHandLeft* left;
    Tolvane::AvatarHandRight* right;
};

// Eight frames to settle the smoothing, then the measured frames with the heap watched.
template <class Blender, class Pose>
void RunFrames(benchmark::State& state, Blender& blender, Pose& pose, const void* result) {
    // LateUpdate is called directly and the world is not stepped here, so every frame, warm-up or
    // timed, runs on the frame time the caller's single Step left behind.
    for (int i = 0; i < 8; ++i) {
        pose();
        blender.LateUpdate();
    }
    // Opened only after the warm-up, so that allocations made by the first frames stay out of the
    // count.
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        pose();
        blender.LateUpdate();
        // The caller takes this address once, before the first frame, so it must point at storage
        // that stays put between frames.
        benchmark::DoNotOptimize(result);
    }
}

// Four copies of the default avatar take part: tracked and idle as inputs, legacy for the hips and
// the published weights, and robot as the output that carries the blender. Configure receives all
// of them explicitly, so they must exist before it is called.
void BM_HalfBodyBlendFrame(benchmark::State& state) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) {
        state.SkipWithError("default avatar missing");
        return;
    }
    auto* tracked = prefab->Instantiate("robotER")->GetComponent<engine::Animator>();
    auto* idle = prefab->Instantiate("robotAnim")->GetComponent<engine::Animator>();
    engine::GameObject* legacy = prefab->Instantiate("robotKRB");
    const LegacySources sources(legacy);
    engine::GameObject* robot = prefab->Instantiate("robot");
    auto* blender = robot->AddComponent<MoCapAnimBlender4>();
    if (!blender->Configure(tracked, idle, robot->GetComponent<engine::Animator>(), sources.vm, sources.left,
                           sources.right)) {
        state.SkipWithError("blender did not bind");
        return;
    }
    blender->useLegacySlerp = state.range(0) != 0;
    blender->enableDeadZone = true;
    sources.Publish();
    engine::Transform* legacyHips = legacy->GetComponent<engine::Animator>()->GetBoneTransform(HumanBodyBones::Hips);
    // Bones are looked up once, outside the timed loop. One the avatar lacks stays null and is
    // skipped when posing.
    engine::Transform* trackedBones[MoCapAnimBlender4::kBoneCount] = {};
    for (int i = 0; i < MoCapAnimBlender4::kBoneCount; ++i)
        trackedBones[i] = tracked->GetBoneTransform(MoCapAnimBlender4::bonesToUse[static_cast<std::size_t>(i)]);
    world.Step(1.0 / 30.0);  // sets the frame time the smoothing reads

    int frame = 0;
    auto pose = [&] {
        // The angle swings between -20 and 20 degrees and repeats about every 31 frames. The
        // counter runs on from the warm-up: frames 0 to 7 settle, and the first timed frame is 8,
        // where 20 * sin(1.6) is about 19.99.
        const float a = 20.0f * std::sin(0.2f * static_cast<float>(frame++));
        for (engine::Transform* t : trackedBones)
            if (t != nullptr) t->SetLocalRotation(Quaternion::Euler(a, 0.5f * a, 0.25f * a));
        legacyHips->SetRotation(Quaternion::Euler(0.0f, 0.5f * a, 0.0f));
    };
    RunFrames(state, *blender, pose, blender->boneRotFilter.data());
}
BENCHMARK(BM_HalfBodyBlendFrame)->Arg(0)->Arg(1)->ArgName("legacySlerp");

// Blender must offer Start, IsBound, LateUpdate, kBoneCount, bonesToUse and currentJointsRotation;
// the three generations share this body through those names.
template <class Blender>
void BM_EarlierBlendFrame(benchmark::State& state) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) {
        state.SkipWithError("default avatar missing");
        return;
    }
    // The result is dropped because Start takes no rigs as arguments; this avatar and the legacy
    // one are therefore placed before it runs.
    prefab->Instantiate("robotAnim");
    engine::GameObject* legacy = prefab->Instantiate("robotKRB");
    const LegacySources sources(legacy);
    auto* blender = prefab->Instantiate("earlier")->AddComponent<Blender>();
    // Called by hand so that a failed binding is caught before any frame is posed or timed.
    blender->Start();
    if (!blender->IsBound()) {
        state.SkipWithError("blender did not bind");
        return;
    }
    sources.Publish();
    auto* rig = legacy->GetComponent<engine::Animator>();
    engine::Transform* bones[Blender::kBoneCount] = {};
    for (int i = 0; i < Blender::kBoneCount; ++i)
        bones[i] = rig->GetBoneTransform(Blender::bonesToUse[static_cast<std::size_t>(i)]);
    // Half the frame time of the other benchmark, so the smoothing advances by a different step
    // and the two results are not like for like.
    world.Step(1.0 / 60.0);  // sets the frame time the smoothing reads

    int frame = 0;
    auto pose = [&] {
        const float a = 20.0f * std::sin(0.2f * static_cast<float>(frame++));
        for (engine::Transform* t : bones)
            if (t != nullptr) t->SetLocalRotation(Quaternion::Euler(a, 0.5f * a, 0.25f * a));
    };
    RunFrames(state, *blender, pose, blender->currentJointsRotation.data());
}
BENCHMARK(BM_EarlierBlendFrame<MoCapAnimBlender>)->Name("BM_EarlierBlendFrame/generation:1");
BENCHMARK(BM_EarlierBlendFrame<MoCapAnimBlender2>)->Name("BM_EarlierBlendFrame/generation:2");
BENCHMARK(BM_EarlierBlendFrame<MoCapAnimBlender3>)->Name("BM_EarlierBlendFrame/generation:3");

}  // namespace
