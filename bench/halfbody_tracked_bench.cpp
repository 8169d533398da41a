// One frame of the tracked-rig solve on the default avatar, as the router drives it: pose, face
// transform, the native four-point face, both hands (intake, arm, hand and finger solve) and the copy
// of the rotation table onto the rig. A second case loses both hands for part of every loop, so the
// pose-wrist fallback, the lost-hand memory and the re-acquisition run too. Neither may touch the heap
// once warm.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "alloc_counter.hpp"
#include "halfbody/avatar_body2.hpp"
#include "halfbody/avatar_fingers.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::Vector3;

constexpr int kLoopFrames = 64;

// Router-layout arrays of one frame (image landmarks, y down); an empty hand means "lost".
struct Frame {
    std::array<float, AvatarBody2::kPoseValueCount> pose{};
    std::vector<float> face;
    std::vector<float> leftHand, rightHand;
};

// An open hand held up with the palm towards the camera: wrist at `wrist`, fingers upwards, the thumb
// out to the side `thumbSide` (+1 or -1 in image x).
std::vector<float> OpenHand(Vector3 wrist, float thumbSide) {
    std::vector<float> v(AvatarBody2::kHandValueCount);
    auto set = [&](int i, Vector3 p) {
        v[static_cast<std::size_t>(i * 3)] = p.x;
        v[static_cast<std::size_t>(i * 3 + 1)] = p.y;
        v[static_cast<std::size_t>(i * 3 + 2)] = p.z;
    };
    set(0, wrist);
    for (int j = 1; j <= 4; ++j) set(j, wrist + Vector3(thumbSide * 0.018f * j, -0.012f * j, -0.004f * j));
    for (int f = 1; f <= 4; ++f) {
        const float x = thumbSide * (0.024f - 0.012f * static_cast<float>(f - 1));
        const Vector3 knuckle = wrist + Vector3(x, -0.06f, -0.002f * f);
        set(f * 4 + 1, knuckle);
        for (int j = 1; j <= 3; ++j) set(f * 4 + 1 + j, knuckle + Vector3(0.001f * j * thumbSide, -0.022f * j, -0.003f * j));
    }
    return v;
}

std::vector<Frame> MakeLoop(bool loseHands) {
    std::vector<Frame> frames(kLoopFrames);
    for (int k = 0; k < kLoopFrames; ++k) {
        Frame& f = frames[static_cast<std::size_t>(k)];
        const float t = static_cast<float>(k) / 30.0f;
        const float sway = 0.02f * std::sin(6.2831853f * t);
        // Landmarks 11..16: shoulders, elbows raised out, wrists up beside the face.
        const std::array<Vector3, 6> pose{{{0.60f + sway, 0.40f, 0.0f}, {0.40f + sway, 0.40f, 0.01f},
                                           {0.70f + sway, 0.42f, -0.05f}, {0.30f + sway, 0.43f, -0.05f},
                                           {0.68f + sway, 0.28f - sway, -0.08f}, {0.32f + sway, 0.29f + sway, -0.08f}}};
        for (int i = 0; i < 6; ++i) {
            f.pose[static_cast<std::size_t>((i + 2) * 3)] = pose[static_cast<std::size_t>(i)].x;
            f.pose[static_cast<std::size_t>((i + 2) * 3 + 1)] = pose[static_cast<std::size_t>(i)].y;
            f.pose[static_cast<std::size_t>((i + 2) * 3 + 2)] = pose[static_cast<std::size_t>(i)].z;
        }
        f.face.assign(AvatarBody2::kFaceValueCount, 0.0f);
        auto point = [&](int landmark, Vector3 p) {
            f.face[static_cast<std::size_t>(landmark * 3)] = p.x;
            f.face[static_cast<std::size_t>(landmark * 3 + 1)] = -(p.y * 0.5625f);
            f.face[static_cast<std::size_t>(landmark * 3 + 2)] = p.z;
        };
        point(13, {0.50f + sway, 0.30f, 0.0f});
        point(14, {0.50f + sway, 0.32f, 0.0f});
        point(133, {0.47f + sway, 0.24f, 0.0f});
        point(362, {0.53f + sway, 0.24f, 0.0f});
        // 24 frames with hands, then 40 without (1.33 s): past the one-second grace into the memory.
        const bool handsLost = loseHands && k >= 24;
        if (!handsLost) {
            f.leftHand = OpenHand(pose[4], -1.0f);
            f.rightHand = OpenHand(pose[5], 1.0f);
        }
    }
    return frames;
}

struct TrackedRig {
    engine::World world;
    AvatarBody2* body = nullptr;

    TrackedRig() {
        auto prefab = engine::AvatarPrefab::Default();
        if (prefab == nullptr) return;
        engine::GameObject* rig = prefab->Instantiate("robotER");
        rig->AddComponent<AvatarFingers>();
        body = rig->AddComponent<AvatarBody2>();
        world.Step(0.0);  // Start binds the rig
        if (body->BoundAnimator() == nullptr) body = nullptr;
    }

    // The router's calls for one frame, then the frame itself (the copy onto the rig). Returns how many
    // hands were accepted (a lost hand held on the pose wrist counts).
    int Solve(const Frame& f) {
        body->SetPoseData(f.pose);
        body->SetFaceTransform({});
        body->SetFaceLandmarkData(f.face);
        int driven = body->SetHandData(f.leftHand, true) ? 1 : 0;
        benchmark::DoNotOptimize(body->IsPoseWristFallbackActive(true));
        driven += body->SetHandData(f.rightHand, false) ? 1 : 0;
        benchmark::DoNotOptimize(body->IsPoseWristFallbackActive(false));
        world.Step(1.0 / 30.0);
        return driven;
    }
};

void RunLoop(benchmark::State& state, bool loseHands) {
    TrackedRig rig;
    if (rig.body == nullptr) {
        state.SkipWithError("default avatar not found or not bound");
        return;
    }
    const std::vector<Frame> frames = MakeLoop(loseHands);
    // Every frame with hands must reach the arm and finger solve, or this measures the wrong road.
    for (int warm = 0; warm < 2 * kLoopFrames; ++warm) {
        const Frame& f = frames[static_cast<std::size_t>(warm % kLoopFrames)];
        if (rig.Solve(f) != 2 && !f.leftHand.empty()) {
            state.SkipWithError("a frame with both hands did not drive both arms");
            return;
        }
    }

    int k = 0;
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        rig.Solve(frames[static_cast<std::size_t>(k)]);
        k = (k + 1) % kLoopFrames;
        benchmark::ClobberMemory();
    }
    if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
}

void BM_TrackedRigFrame(benchmark::State& state) { RunLoop(state, false); }
BENCHMARK(BM_TrackedRigFrame);

void BM_TrackedRigFrameWithHandLoss(benchmark::State& state) { RunLoop(state, true); }
BENCHMARK(BM_TrackedRigFrameWithHandLoss);

}  // namespace
