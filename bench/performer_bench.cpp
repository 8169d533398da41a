// Cost of one generated performer frame (pose, forward kinematics, projection of every block, face
// transform) and a check that steady-state frames do not touch the heap.
#include <benchmark/benchmark.h>

#include <vector>

#include "alloc_counter.hpp"

#include "platform/android/synthetic_performer.hpp"

namespace {

// One frame per iteration at the tracker's 30 Hz, mirrored, in the orientation given as the argument.
void BM_PerformerFrame(benchmark::State& state) {
    android::SyntheticPerformer performer;
    if (!performer.ok()) {
        state.SkipWithError("default avatar not found");
        return;
    }
    std::vector<std::byte> image(android::FrameImage::Size);
    android::PreviewImage preview;
    android::FeedRequest request;
    request.orientation = static_cast<int>(state.range(0));
    performer.FillFrame(request, image, preview);  // warm-up

    long frames = 0;
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        request.captureTimeSeconds = static_cast<double>(frames++) / 30.0;
        std::fill(image.begin(), image.end(), std::byte{0});
        performer.FillFrame(request, image, preview);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    if (heap.count() != 0) state.SkipWithError("a steady-state frame allocated");
}
BENCHMARK(BM_PerformerFrame)->Arg(1)->Arg(3);

}  // namespace
