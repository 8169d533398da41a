// One holistic frame's worth of filtering through each filter bank (pose, both hands, face where the
// bank has a path for it, hand confidences and rotations, face channels and the visibility step), and a
// check that steady-state frames do not touch the heap.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "alloc_counter.hpp"
#include "filters/filter_manager.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "filters/visibility_manager.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::Quaternion;
using engine::Vector3;

constexpr int kPose = 33, kHand = 21, kFace = 468, kFrames = 64;

// A short loop of moving landmarks, made before timing.
struct Script {
    // The outer index of each vector is the frame, the inner one the landmark. The constructor
    // sizes these up front, while rotation, confidence and channel grow by one entry per frame to
    // the same length.
    std::vector<std::array<Vector3, kPose>> pose;
    std::vector<std::array<float, kPose>> visibility;
    std::vector<std::array<Vector3, kHand>> left, right;
    std::vector<std::array<Vector3, kFace>> face;
    std::vector<Quaternion> rotation;
    std::vector<float> confidence, channel;

    Script() : pose(kFrames), visibility(kFrames), left(kFrames), right(kFrames), face(kFrames) {
        for (int f = 0; f < kFrames; ++f) {
            // Frames are 1/30 s apart, the same step RunBank gives the clock.
            const float t = static_cast<float>(f) / 30.0f;
            // Stays within plus or minus scale, and the 0.37 rad shift per index keeps landmarks
            // from moving in step. The last frame, 63, has phase 3 * 2.1 = 6.3 rad, close to a
            // full turn (6.28), so wrapping back to frame 0 makes no visible jump.
            auto wave = [t](int i, float scale) { return scale * std::sin(3.0f * t + 0.37f * static_cast<float>(i)); };
            for (int i = 0; i < kPose; ++i) {
                pose[f][i] = Vector3(0.5f + wave(i, 0.05f), 0.4f + wave(i + 7, 0.05f), wave(i + 3, 0.02f));
                // Ranges over 0.65 to 0.95, so it stays below 1.
                visibility[f][i] = 0.8f + wave(i, 0.15f);
            }
            for (int i = 0; i < kHand; ++i) {
                // Sets the landmarks of a hand apart: index 20 is offset by 0.2, which takes the
                // left hand's x from 0.3 to 0.5 and the right hand's from 0.7 to 0.5, before the
                // wave.
                const float spread = 0.01f * static_cast<float>(i);
                left[f][i] = Vector3(0.3f + spread + wave(i, 0.01f), 0.6f + wave(i, 0.01f), 0.0f);
                right[f][i] = Vector3(0.7f - spread + wave(i, 0.01f), 0.6f + wave(i, 0.01f), 0.0f);
            }
            // Only y changes over time; x depends on the index alone and spans 0.5 to 0.5192.
            for (int i = 0; i < kFace; ++i)
                face[f][i] = Vector3(0.5f + 0.0002f * static_cast<float>(i % 97), 0.3f + wave(i, 0.002f), 0.0f);
            // The raw components are not of unit length, hence the normalizing; w dominates, so
            // the rotations stay small.
            rotation.push_back(Quaternion(wave(1, 0.2f), wave(2, 0.2f), 0.0f, 0.97f).normalized());
            confidence.push_back(0.9f + wave(5, 0.05f));
            channel.push_back(0.2f + wave(9, 0.1f));
        }
    }
};

// A template because the two banks have separate visibility manager types that share these member
// names. The sample and both flags are set before Step, so that Step works on this frame's values.
template <class Manager>
void FeedVisibility(Manager& m, const std::array<float, kPose>& v) {
    m.WorldPoseVisibilities = v;
    m.valid = true;
    m.received = true;
    m.Step();
}

// The half-body legacy line's calls for one frame.
void HalfBodyFrame(Tolvane::FilterManager& bank, Tolvane::VisibilityManager& visibility, const Script& s, int f) {
    for (int i = 0; i < kPose; ++i) {
        Vector3 p = s.pose[f][i];
        // Torso anchors pass through two filters, with the output of UpdatePos feeding the One
        // Euro filter; the other landmarks take only the second.
        if (Tolvane::FilterManager::IsTorsoAnchor(i)) p = bank.UpdatePos(0, i, p);
        benchmark::DoNotOptimize(bank.UpdatePosOneEuro(0, i, p));
    }
    for (int i = 0; i < kHand; ++i) {
        benchmark::DoNotOptimize(bank.FilterKeypoint(1, i, s.left[f][i]));
        benchmark::DoNotOptimize(bank.FilterKeypoint(2, i, s.right[f][i]));
    }
    // Parts 0 and 1 become indices 15 and 16 in the One Euro calls. Both get the same confidence
    // and rotation, since the script holds one of each per frame.
    for (int part : {0, 1}) {
        benchmark::DoNotOptimize(bank.UpdateLerp(part, 0, s.confidence[f]));
        benchmark::DoNotOptimize(bank.UpdateHandLerpOneEuro(15 + part, s.confidence[f]));
        benchmark::DoNotOptimize(bank.UpdateHandRotationOneEuro(15 + part, s.rotation[f]));
    }
    // Index 0 is apart from the hands' 15 and 16 and is fed the channel signal instead of the
    // confidence.
    benchmark::DoNotOptimize(bank.UpdateHandLerpOneEuro(0, s.channel[f]));
    FeedVisibility(visibility, s.visibility[f]);
}

// The full-body line's calls for one frame, with the pose and the face through the bank's Kalman paths.
void FullBodyFrame(Orvat::Tolvane::FilterManager& bank, Orvat::Tolvane::VisibilityManager& visibility,
                   const Script& s, int f) {
    // The first argument separates the groups: 0 pose, -1 face, 1 and 2 the hands. That makes 33 +
    // 468 + 21 + 21 = 543 UpdatePos calls per frame, most of them for the face.
    for (int i = 0; i < kPose; ++i) benchmark::DoNotOptimize(bank.UpdatePos(0, i, s.pose[f][i]));
    for (int i = 0; i < kFace; ++i) benchmark::DoNotOptimize(bank.UpdatePos(-1, i, s.face[f][i]));
    for (int i = 0; i < kHand; ++i) benchmark::DoNotOptimize(bank.UpdatePos(1, i, s.left[f][i]));
    for (int i = 0; i < kHand; ++i) benchmark::DoNotOptimize(bank.UpdatePos(2, i, s.right[f][i]));
    for (int part : {0, 1}) {
        benchmark::DoNotOptimize(bank.UpdateLerp(part, 0, s.confidence[f]));
        benchmark::DoNotOptimize(bank.UpdateHandLerpOneEuro(15 + part, s.confidence[f]));
        benchmark::DoNotOptimize(bank.UpdateHandRotationOneEuro(15 + part, s.rotation[f]));
    }
    for (int channel = 52; channel <= 54; ++channel)
        benchmark::DoNotOptimize(bank.UpdateBlendshape(channel, s.channel[f], false));
    FeedVisibility(visibility, s.visibility[f]);
}

// Callers name the four component types; FrameFn is deduced from the function they pass.
template <class Bank, class Visibility, class Left, class Right, class FrameFn>
void RunBank(benchmark::State& state, FrameFn frame) {
    engine::World world;
    const Script script;
    engine::GameObject* rig = engine::GameObject::Create("rig");
    Bank* bank = rig->AddComponent<Bank>();
    // Both hands must be on the rig before the Start call below, which binds them.
    rig->AddComponent<Left>();
    rig->AddComponent<Right>();
    Visibility* visibility = rig->AddComponent<Visibility>();
    bank->init(3);
    visibility->Start();  // binds the bank and the hands
    for (int f = 0; f < kFrames; ++f) {  // warm-up: first samples, created blendshape filters
        world.clock().BeginFrame(1.0 / 30.0);
        frame(*bank, *visibility, script, f);
    }

    // The warm-up ended on frame 63, so starting again at 0 continues the loop without a break.
    int f = 0;
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        world.clock().BeginFrame(1.0 / 30.0);
        frame(*bank, *visibility, script, f);
        f = (f + 1) % kFrames;
        benchmark::ClobberMemory();
    }
    // Checks the raw count while the scope is still open: a single allocation in 10000 iterations
    // fails the run, though "allocs" would show only 0.0001.
    if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
}

void BM_HalfBodyBankFrame(benchmark::State& state) {
    RunBank<Tolvane::FilterManager, Tolvane::VisibilityManager, Tolvane::AvatarHandLeft, Tolvane::AvatarHandRight>(
        state, HalfBodyFrame);
}
BENCHMARK(BM_HalfBodyBankFrame);

void BM_FullBodyBankFrame(benchmark::State& state) {
    RunBank<Orvat::Tolvane::FilterManager, Orvat::Tolvane::VisibilityManager, Orvat::Tolvane::AvatarHandLeft,
            Orvat::Tolvane::AvatarHandRight>(state, FullBodyFrame);
}
BENCHMARK(BM_FullBodyBankFrame);

}  // namespace
