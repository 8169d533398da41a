// The developer instruments while off, called as live code calls them every frame: the keypoint
// recorder's RecordPythonFrame and isRecording, the filter-tuning probe's four feeds and IsRecording
// (Enabled false, no probe), and the comparison head's frame without comparison weights.
// "allocs": heap allocations per iteration (0 expected); "ns_per_call": the time of one call.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "alloc_counter.hpp"
#include "diagnostics/filter_tuning_probe.hpp"
#include "diagnostics/media_pipe_compare.hpp"
#include "diagnostics/media_pipe_compare_head.hpp"
#include "diagnostics/media_pipe_keypoint_recorder.hpp"
#include "platform/engine/world.hpp"

namespace {

// Call it after the loop, when iterations() holds the full count. The rate flag divides the number
// of calls by the measured seconds and the invert flag turns that into seconds per call: 1000
// iterations of 5 calls in 10 microseconds give 500 million calls per second, inverted 2 ns.
void PerCall(benchmark::State& state, int callsPerIteration) {
    state.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * callsPerIteration,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_KeypointRecorderOff(benchmark::State& state) {
    engine::World world;
    auto* recorder = engine::GameObject::Create("Recorder")->AddComponent<Tolvane::MediaPipeKeypointRecorder>();
    const std::vector<float> pose(132, 0.5f), face(1404, 0.5f), hand(63, 0.5f);
    // Creates the map entry while no scope is counting; PerCall later overwrites its value.
    state.counters["ns_per_call"] = 0.0;
    {
        // The block closes the scope before PerCall runs, and the input vectors exist before it
        // opens, so neither is counted.
        bench::AllocationScope heap(state);
        for (auto _ : state) {
            recorder->RecordPythonFrame(1, 1000, pose, pose, face, hand, hand);
            benchmark::DoNotOptimize(recorder->isRecording());
            benchmark::ClobberMemory();
        }
    }
    // Two calls, RecordPythonFrame and isRecording, so the result is their mean and not the cost
    // of either.
    PerCall(state, 2);
}
BENCHMARK(BM_KeypointRecorderOff);

void BM_FilterProbeFeedsOff(benchmark::State& state) {
    Orvat::FilterTuningProbe::Enabled = false;
    // The sizes match the counts 221 and 55 passed to the feeds below.
    const std::vector<engine::Vector3> joints(221), hand(21);
    const std::vector<float> weights(55, 0.5f);
    state.counters["ns_per_call"] = 0.0;
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) {
            benchmark::DoNotOptimize(Orvat::FilterTuningProbe::IsRecording());
            Orvat::FilterTuningProbe::FeedSmplx(joints, 221, 1.0f);
            Orvat::FilterTuningProbe::FeedHand(true, hand);
            Orvat::FilterTuningProbe::FeedBlendshapes("ebrin", weights, 55, 1.0f);
            Orvat::FilterTuningProbe::FeedBlendshapeOutput("ebrin", weights, 55, 1.0f);
            benchmark::ClobberMemory();
        }
    }
    // IsRecording and four feeds make five; a call added to the loop must be added here too, or
    // the time per call comes out wrong.
    PerCall(state, 5);
}
BENCHMARK(BM_FilterProbeFeedsOff);

void BM_CompareHeadIdleFrame(benchmark::State& state) {
    engine::World world;
    Pelm::NativeHolistic::MediaPipeCompare::ResetForTests();
    auto* head = engine::GameObject::Create("MediaPipeCompareHead")->AddComponent<Pelm::NativeHolistic::MediaPipeCompareHead>();
    state.counters["ns_per_call"] = 0.0;
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) {
            // Called directly and not through a world step, so only this component's late pass is
            // timed.
            head->LateUpdate();
            benchmark::ClobberMemory();
        }
    }
    PerCall(state, 1);
}
BENCHMARK(BM_CompareHeadIdleFrame);

}  // namespace
