// One late pass of the full-body blender on four default avatars: visibility weights, the hips-turn
// weight, the 52 bones from the full-body puppet, the source puppet and the base animation, the
// shortest-arc filter (or the component-wise one) and the hips, with the full-body puppet moving every
// frame. Must not touch the heap once warm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>

#include "alloc_counter.hpp"
#include "filters/motion_clock.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;

// Modes: 0 the scene's defaults (shortest arc, fingers from the base animation), 1 the component-wise
// filter, 2 the MediaPipe wrist path with interpolated full-body rotations.
void BM_FullBodyBlendFrame(benchmark::State& state) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) {
        state.SkipWithError("default avatar missing");
        return;
    }
    engine::GameObject* source = prefab->Instantiate("TolvaneAvatarKRB");
    auto* vm = source->AddComponent<Orvat::Tolvane::VisibilityManager>();
    auto* left = source->AddComponent<Orvat::Tolvane::AvatarHandLeft>();
    auto* right = source->AddComponent<Orvat::Tolvane::AvatarHandRight>();
    auto* body = source->AddComponent<Orvat::Tolvane::AvatarBody>();
    for (engine::Component* c : {static_cast<engine::Component*>(vm), static_cast<engine::Component*>(left),
                                 static_cast<engine::Component*>(right), static_cast<engine::Component*>(body)})
        c->SetEnabled(false);  // they only publish fixed values
    prefab->Instantiate("TolvaneAvatarAnim");
    auto* amode = prefab->Instantiate("TolvaneAvatarAMode")->GetComponent<engine::Animator>();
    auto* hub = engine::GameObject::Create("Orvat")->AddComponent<Orvat::TolvaneManager>();
    hub->SetEnabled(false);
    auto* blender = prefab->Instantiate("robot")->AddComponent<Orvat::MoCapAnimBlenderShortestArc>();
    blender->manager = hub;
    blender->copyHandSmplxFingerAnim = state.range(0) != 2;
    blender->fingersFromAmode = state.range(0) != 2;
    blender->enhancedInterpolate = state.range(0) == 2;
    blender->useShortestArcFilter = state.range(0) != 1;
    if (!blender->EnsureInitialized()) {
        state.SkipWithError("blender did not bind");
        return;
    }
    vm->FilteredWorldPoseVisibilities.fill(0.6f);
    left->lerp = 0.8f;
    right->lerp = 0.3f;
    engine::Transform* bones[Orvat::MoCapAnimBlender::BoneCount] = {};
    for (int i = 0; i < Orvat::MoCapAnimBlender::BoneCount; ++i)
        bones[i] = amode->GetBoneTransform(Orvat::MoCapAnimBlender::bonesToUse[static_cast<std::size_t>(i)]);
    engine::Transform* hips = amode->GetBoneTransform(HumanBodyBones::Hips);

    int frame = 0;
    auto step = [&] {
        const float t = static_cast<float>(frame) / 60.0f;
        Orvat::MotionClock::Inject(t, 1.0f / 60.0f);
        left->lastValidTime = right->lastValidTime = t - 0.3f;  // inside the wrist fade
        // New body-model results every other display frame.
        const float a = 20.0f * std::sin(0.2f * static_cast<float>(frame / 2));
        for (engine::Transform* b : bones)
            if (b != nullptr) b->SetLocalRotation(Quaternion::Euler(a, 0.5f * a, 0.25f * a));
        hips->SetLocalPosition(engine::Vector3(0.01f * a, 0.88f, 0.0f));
        ++frame;
        blender->LateUpdate();
    };
    for (int i = 0; i < 8; ++i) step();
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) {
            step();
            benchmark::DoNotOptimize(blender->currentJointsRotation.data());
        }
    }
    Orvat::MotionClock::ClearInjection();
}
BENCHMARK(BM_FullBodyBlendFrame)->Arg(0)->Arg(1)->Arg(2)->ArgName("mode");

}  // namespace
