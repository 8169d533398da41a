// One frame of the full-body puppet's SMPL-X controller and its late passes on the default avatar: the
// controller (torso, arms, legs, hips, leg guards, ground clamp) at order 0, the arms late pass (2000),
// the hand contact component (2050) and the late ground clamp (2950), each called as the late pass
// calls it, with a new pose of the synthetic performer's full-body loop pushed before every frame.
// Poses are made before measuring (3 s at 30 Hz over the squat, the raised knee and the crossed arms)
// and replayed in a loop. Manual clock, one engine frame per pose. "allocs": heap allocations per
// iteration after a 120-frame warm-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "alloc_counter.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/avatar_smplx_arms_late_pass.hpp"
#include "fullbody/avatar_smplx_ground_clamp_late.hpp"
#include "fullbody/hand_contact_retarget.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace {

constexpr double kFrame = 1.0 / 30.0;
constexpr int kLoopPoses = 90;
constexpr int kWarmUpFrames = 120;

using Joints = std::vector<engine::Vector3>;

// kLoopPoses full-body poses from 21 s on (squat, raised knee, crossed arms), unmirrored, as the pose
// feed pushes them (metres, y up); empty without the default avatar.
std::vector<Joints> RecordPoses() {
    std::vector<Joints> out;
    android::SyntheticPerformer performer;
    if (!performer.ok()) return out;
    performer.SetScript(android::SyntheticPerformer::Script::FullBody);
    performer.SetCamera(android::FullBodyCamera());
    android::SyntheticBodyModelFeed model(performer);
    auto result = std::make_unique<android::BodyModelResult>();
    android::BodyModelRequest request;
    request.mirror = false;
    for (int i = 0; i < kLoopPoses; ++i) {
        request.captureTimeSeconds = 21.5 + i * (6.0 / kLoopPoses);
        model.FillResult(request, *result);
        Joints j(Orvat::AvatarControllerSmplx::JointCapacity);
        for (std::size_t k = 0; k < j.size(); ++k)
            j[k] = engine::Vector3(result->joints3D[3 * k] * 0.001f, -result->joints3D[3 * k + 1] * 0.001f,
                                   result->joints3D[3 * k + 2] * 0.001f);
        out.push_back(std::move(j));
    }
    return out;
}

void BM_FullBodyControllerFrame(benchmark::State& state) {
    const std::vector<Joints> poses = RecordPoses();
    const auto prefab = engine::AvatarPrefab::Default();
    if (poses.empty() || prefab == nullptr) {
        state.SkipWithError("default avatar not found");
        return;
    }
    engine::World world;
    engine::GameObject* puppet = prefab->Instantiate("TolvaneAvatarAMode", nullptr);
    auto* controller = puppet->AddComponent<Orvat::AvatarControllerSmplx>();
    auto* arms = puppet->AddComponent<Orvat::AvatarSmplxArmsLatePass>();
    auto* clamp = puppet->AddComponent<Orvat::AvatarSmplxGroundClampLate>();
    world.Step(kFrame);  // start: rig bound, rest captured, hand contact added
    auto* contact = puppet->GetComponent<Orvat::HandContactRetarget>();
    if (contact == nullptr) {
        state.SkipWithError("the controller added no hand contact component");
        return;
    }

    std::uint64_t n = 0;
    const auto frame = [&] {
        const Joints& p = poses[n % kLoopPoses];
        std::copy(p.begin(), p.end(), controller->Joints.begin());
        controller->MarkPoseUpdated(static_cast<std::int64_t>(n), n * kFrame, 0, 0);
        ++n;
        world.clock().BeginFrame(kFrame);
        controller->LateUpdate();
        arms->LateUpdate();
        contact->LateUpdate();
        clamp->LateUpdate();
    };
    for (int i = 0; i < kWarmUpFrames; ++i) frame();
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
    if (!controller->HasPose) state.SkipWithError("the controller solved no pose");
}
BENCHMARK(BM_FullBodyControllerFrame);

}  // namespace
