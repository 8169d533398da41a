// The late-pass steps of the scene-placed retargeters and of the finger offsets, default avatar to an
// avatar of other proportions and rest axes, with the source pose changing every iteration. The "allocs"
// counter must read 0.
#include <benchmark/benchmark.h>

#include <vector>

#include "alloc_counter.hpp"
#include "avatar/finger_pose_offsets.hpp"
#include "avatar/humanoid_motion_copy.hpp"
#include "avatar/pure_runtime_retargeting.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;

constexpr int kPoses = 64;

// Source and target avatars in one world, with the source's poses computed in advance. A null
// target after construction means the set-up failed, and both benchmarks test it before touching
// anything else. The world is declared first, so it is destroyed last.
struct Scene {
    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> other;
    engine::GameObject* source = nullptr;
    engine::GameObject* target = nullptr;
    std::vector<engine::Transform*> moved;         // source bones posed per iteration
    std::vector<engine::Quaternion> poses;         // kPoses x moved.size()

    Scene() {
        auto prefab = engine::AvatarPrefab::Default();
        if (prefab == nullptr) return;
        engine::AvatarAssetData data = prefab->data();
        // The data is a local copy, so these edits leave the default prefab as it was. The target
        // needs only its skeleton here.
        data.meshes.clear();
        for (auto& n : data.nodes) {
            // rfind with position 0 matches only at the start of the name, so "forearm.L" passes
            // and "upper_arm.L" does not. Scaling a node's offset from its parent lengthens the
            // segment above it.
            if (n.name.rfind("forearm", 0) == 0 || n.name.rfind("hand", 0) == 0) n.localPosition *= 1.25f;
            // Replaces the rest rotation instead of adding to it, so the target's upper arms rest
            // on other axes than the source's.
            if (n.name.rfind("upper_arm", 0) == 0) n.localRotation = engine::Quaternion::Euler(0, 0, 30);
        }
        other = engine::AvatarPrefab::Create(data);
        if (other == nullptr) return;
        source = prefab->Instantiate("source");
        target = other->Instantiate("target");
        auto* animator = source->GetComponent<engine::Animator>();
        for (int i = 0; i < engine::kHumanBoneCount; ++i) {
            // Bones the avatar lacks are skipped, so an index into moved is not a HumanBodyBones
            // value.
            if (auto* t = animator->GetBoneTransform(static_cast<HumanBodyBones>(i))) moved.push_back(t);
        }
        for (int k = 0; k < kPoses; ++k) {
            for (std::size_t j = 0; j < moved.size(); ++j) {
                // Swings within 20 degrees either way, with each bone 0.7 rad ahead of the one
                // before: pose 0 gives bone 0 no turn and bone 1 about 12.9 degrees. Pose 63 is at
                // 6.3 rad, close to a full turn, so going back to pose 0 makes no jump.
                const float degrees = 20.0f * engine::Mathf::Sin(0.1f * k + 0.7f * static_cast<float>(j));
                poses.push_back(engine::Quaternion::AngleAxis(degrees, engine::Vector3{0.3f, 0.4f, 1.0f}.normalized()));
            }
        }
    }
    // Poses are stored one after another, so with 50 moved bones pose 2 starts at entry 100. k
    // must stay within 0 to kPoses - 1, as there is no range check.
    void Pose(int k) {
        for (std::size_t j = 0; j < moved.size(); ++j) moved[j]->SetLocalRotation(poses[static_cast<std::size_t>(k) * moved.size() + j]);
    }
};

// One late-pass step of a scene retargeter (HumanoidMotionCopy or PureRuntimeRetargeting) per iteration.
template <class Copy>
void BM_SceneRetargeterFrame(benchmark::State& state) {
    Scene scene;
    if (scene.target == nullptr) {
        state.SkipWithError("default avatar not found");
        return;
    }
    auto* copy = scene.target->AddComponent<Copy>();
    if (!copy->RebindSource(scene.source->GetComponent<engine::Animator>())) {
        state.SkipWithError("binding failed");
        return;
    }
    int k = 0;
    // Runs before the allocation scope opens, so what the first passes allocate is not counted.
    for (int warm = 0; warm < 3; ++warm) copy->LateUpdate();
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        // Posing is inside the timed loop, so the reported time includes writing the source's
        // rotations as well as the late pass.
        scene.Pose(k);
        copy->LateUpdate();
        k = (k + 1) % kPoses;
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_SceneRetargeterFrame, HumanoidMotionCopy);
BENCHMARK_TEMPLATE(BM_SceneRetargeterFrame, PureRuntimeRetargeting);

// The sixteen default rows on top of a pose rewritten every iteration, curls changing.
void BM_FingerPoseOffsetsFrame(benchmark::State& state) {
    Scene scene;
    if (scene.target == nullptr) {
        state.SkipWithError("default avatar not found");
        return;
    }
    engine::LogCapture quiet;
    auto* left = engine::GameObject::Create("handL")->AddComponent<Tolvane::AvatarHandLeft>();
    auto* right = engine::GameObject::Create("handR")->AddComponent<Tolvane::AvatarHandRight>();
    auto* offsets = scene.source->AddComponent<FingerPoseOffsets>();
    int k = 0;
    // One pass outside the count, for first-call work.
    offsets->LateUpdate();
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        // Must come before LateUpdate: it overwrites every mapped bone, so the offsets go onto a
        // fresh pose and not onto their own last result.
        scene.Pose(k);
        // Curls stay between 0.1 and 0.9. At k = 0 the left fingers are at 0.5 and the right at
        // 0.9, so the two hands differ.
        left->lindex = left->lmiddle = left->lring = left->lpinky = 0.5f + 0.4f * engine::Mathf::Sin(0.2f * k);
        right->lindex = right->lmiddle = right->lring = right->lpinky = 0.5f + 0.4f * engine::Mathf::Cos(0.2f * k);
        offsets->LateUpdate();
        k = (k + 1) % kPoses;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FingerPoseOffsetsFrame);

}  // namespace
