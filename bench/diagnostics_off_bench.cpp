// The diagnostics hooks of one full-body frame while nothing records, called as the full-body line calls
// them: the pose feed's capture check and its developer views, the controller's pose, arm-pass and
// ground-clamp checks (two arm passes), the finger driver and the hand late pass per side, the finger
// solver's forearm-roll probe per side, the blender's two sampling checks and its hips step without a
// token, and the visibility trace's Write. "allocs": heap allocations per iteration (0 expected);
// "ns_per_frame": the time of one frame's calls.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "alloc_counter.hpp"
#include "diagnostics/forearm_roll_probe.hpp"
#include "diagnostics/hand_stability_diagnostics.hpp"
#include "diagnostics/motion_blend_diagnostics.hpp"
#include "diagnostics/visibility_trace.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "platform/engine/world.hpp"
#include "tracking/amode_tracking_frame.hpp"

namespace {

using Orvat::HandStabilityDiagnostics;
using Orvat::MotionBlendDiagnostics;

void BM_DiagnosticsOffFrame(benchmark::State& state) {
    engine::World world;
    auto* feed = engine::GameObject::Create("OrvatRoot")->AddComponent<Orvat::LandmarkWebcamTestMulti>();
    auto frame = std::make_unique<Orvat::AModeNative::NativeTrackingFrame>();
    std::array<float, 33> visibilities{};
    HandStabilityDiagnostics::StopCapture();
    MotionBlendDiagnostics::StopCapture();
    Orvat::VisibilityTrace::Enabled = false;

    state.counters["ns_per_frame"] = 0.0;  // made before counting: the counter map allocates
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) {
            int calls = 0;
            // Pose feed: the developer views every frame, the capture check per processed pose.
            feed->HideGuardOffPreview();
            calls += HandStabilityDiagnostics::IsActive();
            // Controller: MarkPoseUpdated, two arm passes, the ground clamp.
            for (int i = 0; i < 4; ++i) calls += HandStabilityDiagnostics::IsActive();
            // Finger driver (two checks) and hand late pass, per side; the forearm-roll probe per side.
            for (int side = 0; side < 2; ++side) {
                calls += HandStabilityDiagnostics::IsActive();
                calls += HandStabilityDiagnostics::IsActive();
                calls += HandStabilityDiagnostics::IsActive();
                Orvat::ForearmRollProbe::Add(side, "wq", 1.0f, 2.0f, 3.0f);
            }
            // Blender: the two sampling checks, then the hips step with the token it got.
            calls += MotionBlendDiagnostics::IsBlendSamplingActive();
            const int token =
                HandStabilityDiagnostics::IsBlendSamplingActive() ? 0 : HandStabilityDiagnostics::NoToken;
            if (token >= 0) HandStabilityDiagnostics::FinishBlendFrame(token);
            // Tracking solution: the trace.
            Orvat::VisibilityTrace::Write(*frame, true, true, true, visibilities, nullptr, nullptr, feed);
            benchmark::DoNotOptimize(calls);
            benchmark::ClobberMemory();
        }
    }
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DiagnosticsOffFrame);

}  // namespace
