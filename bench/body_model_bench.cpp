// Cost of one synthetic body-model result (pose, forward kinematics, the SMPL-X block in the camera's
// millimetres and pixels, keypoints and box) and a check that steady-state results do not touch the heap.
#include <benchmark/benchmark.h>

#include <memory>

#include "alloc_counter.hpp"

#include "platform/android/synthetic_body_model.hpp"

namespace {

// One result per iteration at 30 Hz, mirrored, in the portrait 480 x 640 frame.
void BM_SyntheticBodyModelResult(benchmark::State& state) {
    android::SyntheticPerformer performer;
    if (!performer.ok()) {
        state.SkipWithError("default avatar not found");
        return;
    }
    android::SyntheticBodyModelFeed feed(performer);
    auto result = std::make_unique<android::BodyModelResult>();
    android::BodyModelRequest request;
    request.frameWidth = 480;
    request.frameHeight = 640;
    feed.FillResult(request, *result);  // warm-up

    long frames = 0;
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        request.captureTimeSeconds = static_cast<double>(frames++) / 30.0;
        feed.FillResult(request, *result);
        benchmark::DoNotOptimize(result->joints3D.data());
        benchmark::ClobberMemory();
    }
    if (heap.count() != 0) state.SkipWithError("a steady-state result allocated");
}
BENCHMARK(BM_SyntheticBodyModelResult);

}  // namespace
