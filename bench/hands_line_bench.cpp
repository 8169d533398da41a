// One frame of the full-body hands line as the tracking solution drives it: both source-puppet hand
// solvers (right, then left), the two submits to the hand late pass with their quality measurement,
// then the frame's late passes on the full-body puppet (the hand late pass and the finger clamp). The
// output avatar's scene value is used (tracked fingers), and the loop loses the left hand for a while so
// hold, fade and recovery run too. No frame may touch the heap once warm.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <optional>

#include "alloc_counter.hpp"
#include "filters/motion_clock.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "fullbody/hand_finger_late_pass.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "fullbody/smplx_finger_driver.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::Vector3;
using Hand = std::array<Vector3, 21>;

constexpr int kLoopFrames = 60;
constexpr float kFrame = 1.0f / 30.0f;

// Normalised image landmarks of an open hand, fingers up (image y down), swaying with t.
Hand ImageHand(float wristX, float t) {
    const float sway = 0.01f * std::sin(6.2831853f * t);
    Hand h{};
    const Vector3 wrist(wristX + sway, 0.6f, 0.0f);
    for (int k = 1; k <= 4; ++k) h[k] = Vector3(-0.02f * k, -0.02f * k, -0.004f * k);
    const float x[4] = {-0.03f, -0.01f, 0.01f, 0.03f};
    for (int f = 0; f < 4; ++f) {
        const int root = 5 + 4 * f;
        h[root] = Vector3(x[f], -0.09f, 0.0f);
        for (int j = 1; j <= 3; ++j) h[root + j] = h[root] + Vector3(0.0f, -0.025f * j, -0.003f * j - sway * 0.1f);
    }
    for (Vector3& p : h) p = wrist + p;
    return h;
}

struct HandsLine {
    engine::World world;
    engine::GameObject* source = nullptr;
    Orvat::Tolvane::AvatarHandLeft* lh = nullptr;
    Orvat::Tolvane::AvatarHandRight* rh = nullptr;
    std::optional<Orvat::SmplxFingerDriver> driver;
    Orvat::HandFingerLatePass* late = nullptr;
    Hand leftWidth{}, rightWidth{};  // the submitted landmarks (width units, y up)
    float t = 0.0f;

    bool Build() {
        auto prefab = engine::AvatarPrefab::Default();
        if (prefab == nullptr) return false;
        source = prefab->Instantiate("TolvaneAvatarKRB");
        auto* bank = source->AddComponent<Orvat::Tolvane::FilterManager>();
        lh = source->AddComponent<Orvat::Tolvane::AvatarHandLeft>();
        rh = source->AddComponent<Orvat::Tolvane::AvatarHandRight>();
        auto* body = source->AddComponent<Orvat::Tolvane::AvatarBody>();
        body->fm = bank;
        body->InitFilter(5);
        engine::GameObject* puppet = prefab->Instantiate("TolvaneAvatarAMode");
        engine::GameObject* settings = engine::GameObject::Create("settings");
        settings->SetActive(false);
        auto* blender = settings->AddComponent<Orvat::MoCapAnimBlender>();
        blender->manager = settings->AddComponent<Orvat::TolvaneManager>();
        blender->copyHandSmplxFingerAnim = false;
        driver.emplace(puppet);
        if (!driver->Ready()) return false;
        late = puppet->AddComponent<Orvat::HandFingerLatePass>();
        late->Init(&*driver, blender);
        late->trustInputFully = false;
        puppet->AddComponent<Orvat::FingerFix>();
        world.Step(0.0);
        return true;
    }

    // Frame k of the loop: the left hand is missing in frames 30..44 (0.5 s: hold, fade, body wrist).
    void Frame(int k) {
        t += kFrame;
        Orvat::MotionClock::Inject(t, kFrame);
        const bool leftSeen = k < 30 || k >= 45;
        lh->landmarks = ImageHand(0.6f, t);
        rh->landmarks = ImageHand(0.4f, t);
        lh->received = rh->received = true;
        lh->validInput = leftSeen;
        rh->validInput = true;
        rh->FixeUpdate();
        lh->FixeUpdate();
        const float yScale = 480.0f / 640.0f;
        for (int j = 0; j < 21; ++j) {
            const Vector3 l = lh->filteredlandmarks[static_cast<std::size_t>(j)];
            const Vector3 r = rh->filteredlandmarks[static_cast<std::size_t>(j)];
            if (leftSeen) leftWidth[static_cast<std::size_t>(j)] = Vector3(l.x, -l.y * yScale, l.z);
            rightWidth[static_cast<std::size_t>(j)] = Vector3(r.x, -r.y * yScale, r.z);
        }
        late->Submit(true, Orvat::HandInput{leftSeen, leftWidth, {}, static_cast<std::uint64_t>(k), 0, false});
        late->Submit(false, Orvat::HandInput{true, rightWidth, {}, static_cast<std::uint64_t>(k), 0, false});
        world.Step(kFrame);
    }
};

void BM_HandsLineFrame(benchmark::State& state) {
    HandsLine line;
    if (!line.Build()) {
        state.SkipWithError("default avatar not found or finger driver not ready");
        return;
    }
    for (int warm = 0; warm < 3 * kLoopFrames; ++warm) line.Frame(warm % kLoopFrames);
    if (line.late->TrackState(false) != Orvat::HandTrackState::Tracked) {
        state.SkipWithError("the right hand is not on the tracked path");
        Orvat::MotionClock::ClearInjection();
        return;
    }
    int k = 0;
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) {
            line.Frame(k);
            k = (k + 1) % kLoopFrames;
            benchmark::ClobberMemory();
        }
        if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
    }
    Orvat::MotionClock::ClearInjection();
}
BENCHMARK(BM_HandsLineFrame);

}  // namespace
