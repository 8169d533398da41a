// The loaded-avatar retargeter's per-frame road (muscle-space pose copy, contact proxy and both arm
// solves, finger copy) from the default avatar to a 53-bone avatar of other proportions (arms 1.25 times
// as long, shorter legs, a longer neck-to-head), the source pose changing every iteration: a clip of
// the synthetic performer (10 s at 30 frames a second) recorded before the loop as local rotations and
// hips positions and replayed in a loop onto the source rig.
//
// Reported per frame: the time of the retargeter's late pass alone (manual time; writing the recorded
// frame onto the source is outside it) and
//   allocs   heap allocations per frame after a 120-frame warm-up (0: nothing on the heap).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <vector>

#include "alloc_counter.hpp"
#include "avatar/hand_contact_retarget_experiment.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/avatar_asset.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

constexpr int kClipFrames = 300;
constexpr int kWarmUpFrames = 120;

struct ClipFrame {
    std::array<Quaternion, engine::kHumanBoneCount> local{};
    Vector3 hips{};
};

// The performer's skeleton as the local rotations of the source's bones (every rest is identity, so
// a local rotation is Inverse(parent world) * world).
bool RecordClip(const engine::Avatar& avatar, std::vector<ClipFrame>& clip) {
    android::SyntheticPerformer performer;
    if (!performer.ok()) return false;
    android::PerformerSkeleton skeleton;
    clip.resize(kClipFrames);
    for (int f = 0; f < kClipFrames; ++f) {
        performer.SkeletonAt(f / 30.0, skeleton);
        for (HumanBodyBones bone : avatar.bonesInHierarchyOrder()) {
            const HumanBodyBones parent = avatar.parentBone(bone);
            const Quaternion parentWorld =
                parent == HumanBodyBones::LastBone ? Quaternion::identity() : skeleton.rotation[engine::ToIndex(parent)];
            clip[f].local[engine::ToIndex(bone)] =
                (Quaternion::Inverse(parentWorld) * skeleton.rotation[engine::ToIndex(bone)]).normalized();
        }
        clip[f].hips = skeleton.Position(HumanBodyBones::Hips);
    }
    return true;
}

void Scale(engine::AvatarAssetData& data, const char* node, float factor) {
    const int i = data.FindNode(node);
    if (i >= 0) data.nodes[static_cast<std::size_t>(i)].localPosition *= factor;
}

void BM_RetargetLoadedAvatar(benchmark::State& state) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) {
        state.SkipWithError("default avatar not found");
        return;
    }
    engine::AvatarAssetData data = prefab->data();
    for (const char* node : {"forearm.L", "hand.L", "forearm.R", "hand.R"}) Scale(data, node, 1.25f);
    for (const char* node : {"lower_leg.L", "foot.L", "lower_leg.R", "foot.R"}) Scale(data, node, 0.8f);
    Scale(data, "head", 1.3f);
    auto vrmPrefab = engine::AvatarPrefab::Create(data);
    engine::Animator* source = prefab->Instantiate("robot")->GetComponent<engine::Animator>();
    engine::Animator* vrm = vrmPrefab == nullptr ? nullptr : vrmPrefab->Instantiate("vrm")->GetComponent<engine::Animator>();
    int bones = 0;
    for (int b = 0; vrm != nullptr && b < engine::kHumanBoneCount; ++b)
        if (vrm->GetBoneTransform(static_cast<HumanBodyBones>(b)) != nullptr) ++bones;
    if (bones != 53) {
        state.SkipWithError("the target avatar does not have 53 bones");
        return;
    }
    std::vector<ClipFrame> clip;
    if (!RecordClip(*prefab->avatar(), clip)) {
        state.SkipWithError("synthetic performer not available");
        return;
    }
    std::array<engine::Transform*, engine::kHumanBoneCount> sourceBones{};
    for (int b = 0; b < engine::kHumanBoneCount; ++b) sourceBones[b] = source->GetBoneTransform(static_cast<HumanBodyBones>(b));

    auto* retargeter = vrm->gameObject()->AddComponent<HandContactRetargetExperiment>();
    retargeter->source = source;
    int frame = 0;
    auto apply = [&] {
        const ClipFrame& f = clip[static_cast<std::size_t>(frame)];
        frame = (frame + 1) % kClipFrames;
        for (int b = 0; b < engine::kHumanBoneCount; ++b)
            if (sourceBones[b] != nullptr) sourceBones[b]->SetLocalRotation(f.local[b]);
        sourceBones[engine::ToIndex(HumanBodyBones::Hips)]->SetLocalPosition(f.hips);
    };
    for (int i = 0; i < kWarmUpFrames; ++i) {
        apply();
        retargeter->LateUpdate();
    }
    if (!retargeter->IsBound() || retargeter->FingerCount() != 30) {
        state.SkipWithError("the retargeter did not bind");
        return;
    }

    using Clock = std::chrono::steady_clock;
    double weights = 0.0;
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) {
            apply();
            const Clock::time_point start = Clock::now();
            retargeter->LateUpdate();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            weights += retargeter->lastLeftWeight + retargeter->lastRightWeight;
        }
    }
    state.counters["mean_weight"] = benchmark::Counter(weights / 2.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RetargetLoadedAvatar)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
